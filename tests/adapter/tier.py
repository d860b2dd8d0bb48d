#!/usr/bin/python3
"""The panel on a real USB serial driver: an FTDI adapter emulated by QEMU under the guest
kernel's own ftdi_sio, unplugged and plugged back over QMP. Every case is judged from
outside the panel: the far end of the line, QEMU's trace of the adapter's modem-control
requests, the panel's stderr and /proc in the guest, and the window as AT-SPI reads it
on the guest's X server.

    tier.py --panel build/qt/korvane-panel [--case NAME ...] [--keep DIR]
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import traceback

sys.dont_write_bytecode = True  # nothing of the run left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vm import TierError, Vm, wait_for  # noqa: E402

BOOT_TIMEOUT = 240  # seconds; about 7 s on 15 cores
WAIT = 20  # the longest any one condition is waited for

START_TITLE = "Contoh Aplikasi Korvane  [Running ...]"
RESET_TITLE = "Korvane [Running ...]"
STOP_TITLE = "Contoh Aplikasi Korvane [Stopping ...]"
SPEED_FIELD = "Kecepatan Motor"  # how the speed field's accessible name begins
SET_POINT_FIELD = "Set Point"

# FTDI vendor requests as QEMU's trace shows them (request type << 8 | request).
SET_MODEM_CTRL = 0x4001
SET_BAUD_RATE = 0x4003
SET_DATA = 0x4004
BAUD_9600 = 0x4138  # the FT232B divisor value for 9600 bit/s
DATA_8N1 = 0x0008

PULSE_MS = 150
PULSE_SLACK_MS = 2
# Anything else the guest or the host does can only lengthen a pulse as the trace sees
# it (by a few ms on a busy machine), never shorten it. So every pulse is held to 150 ms
# from below and to this from above, and the open case takes the shortest of a few
# pulses for the panel's own width, which must be within PULSE_SLACK_MS.
PULSE_SEEN_SLACK_MS = 20
PULSE_TRIES = 5
SET_PAUSE_MS = 10
# Bytes reach the host through the emulated bus with up to about half a millisecond of
# jitter each way, so the pause between the pairs is checked against a lower bound a
# little under its 10 ms; without the pause the pairs arrive well under 1 ms apart.
SET_PAUSE_FLOOR_MS = 9
IDLE_CPU_LIMIT_MS = 20
CLOSE_LIMIT_S = 1.0

DESKTOP_ENV = {
    "DISPLAY": ":1",
    "HOME": "/tmp/home",
    "XDG_RUNTIME_DIR": "/tmp/xdg",
    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/tmp/session-bus",
    "LANG": "C.UTF-8",
}
# Qt speaks AT-SPI only when asked or when a screen reader says it is there.
PANEL_ENV = dict(DESKTOP_ENV, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")


class CaseFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def modem_changes(entries):
    """The DTR and RTS levels each SET_MDM_CTRL request asked for: (time, line, on)."""
    changes = []
    for when, request, value in entries:
        if request != SET_MODEM_CTRL:
            continue
        mask, state = value >> 8, value & 0xFF
        for line, bit in (("DTR", 1), ("RTS", 2)):
            if mask & bit:
                changes.append((when, line, bool(state & bit)))
    return changes


def pulses(entries):
    """Each rise of DTR with how long before it DTR was last asked to go off, in ms."""
    found = []
    last_off = None
    for when, line, on in modem_changes(entries):
        if line != "DTR":
            continue
        if on and last_off is not None:
            found.append((when, (when - last_off) * 1000))
            last_off = None
        elif not on:
            last_off = when
    return found


def describe(entries):
    return ", ".join(f"{line} {'on' if on else 'off'} at +{(when - entries[0][0]) * 1000:.1f} ms"
                     for when, line, on in modem_changes(entries)) if entries else "nothing"


class Panel:
    """One korvane-panel in the guest, on the guest's X server."""

    def __init__(self, guest, port, name="panel"):
        self.guest = guest
        self.agent = guest.agent
        self.name = name
        self.stderr = f"/tmp/{name}.stderr"
        self.trace_mark = guest.vm.trace.mark()
        self.pid = self.agent.call("spawn", name=name, argv=[guest.panel, "--port", port], env=PANEL_ENV,
                                   stdout=f"/tmp/{name}.stdout", stderr=self.stderr)["pid"]
        self.exit_code = None
        self.window_error = None
        try:
            wait_for(lambda: self.main_window() or self.ended(), WAIT, "the panel's window", interval=0.2)
        except TierError as e:
            raise CaseFailure(f"{e}; reading the windows said: {self.window_error}; "
                              f"stderr: {self.stderr_text()!r}") from None
        check(not self.ended(), f"the panel ended at start ({self.exit_code}):\n{self.stderr_text()}")

    def ended(self):
        if self.exit_code is None:
            self.exit_code = self.agent.call("wait", name=self.name, timeout=0)["rc"]
        return self.exit_code is not None

    def windows(self):
        try:
            return self.agent.call("windows", pid=self.pid, env=DESKTOP_ENV)["windows"]
        except TierError as e:
            self.window_error = str(e)
            return []  # the accessibility bus may not know the program yet

    def main_window(self):
        for window in self.windows():
            if any(c["name"].startswith(SPEED_FIELD) and c["role"] == "text" for c in window["controls"]):
                return window
        return None

    def boxes(self):
        return [w for w in self.windows() if w["role"] in ("alert", "dialog")]

    def box_texts(self):
        return [" / ".join(c["name"] for c in box["controls"] if c["role"] == "label") for box in self.boxes()]

    def field(self, name):
        window = self.main_window()
        if not window:
            return None
        for control in window["controls"]:
            if control["role"] == "text" and control["name"].startswith(name):
                return control["text"]
        return None

    def x_title(self):
        """The main window's title as the X server holds it."""
        ids = self.agent.run(["xdotool", "search", "--all", "--pid", str(self.pid), "--name", "Korvane"],
                             env=DESKTOP_ENV)["out"].split()
        names = [self.agent.run(["xdotool", "getwindowname", i], env=DESKTOP_ENV)["out"].strip() for i in ids]
        titles = [n for n in names if "Aplikasi" in n or "Running" in n]
        return titles[0] if len(titles) == 1 else titles

    def title(self):
        window = self.main_window()
        return window["name"] if window else None

    def wait_title(self, title, what):
        wait_for(lambda: self.title() == title, WAIT, f"{what}: the title {title!r} (it is {self.title()!r})",
                 interval=0.1)

    def wait_speed(self, text, what):
        wait_for(lambda: self.field(SPEED_FIELD) == text, WAIT,
                 f"{what}: Edit1 showing {text!r} (it shows {self.field(SPEED_FIELD)!r})", interval=0.1)

    def check_focus(self):
        focused = self.agent.run(["xdotool", "getactivewindow", "getwindowpid"], env=DESKTOP_ENV)["out"].strip()
        check(focused == str(self.pid), f"the panel does not have the focus (window of pid {focused!r} has)")

    def key(self, *keys, focus_checked=False):
        """Keys as a person types them into the window that has the focus, which must be ours."""
        if not focus_checked:
            self.check_focus()
        self.agent.run(["xdotool", "key", "--clearmodifiers", *keys], env=DESKTOP_ENV)

    def stderr_text(self):
        return self.agent.call("read", path=self.stderr).get("text", "")

    def loss_lines(self):
        return [line for line in self.stderr_text().splitlines() if "link lost" in line]

    def device_fds(self):
        return [link for link in self.agent.call("fds", pid=self.pid)["links"] if link.startswith("/dev/tty")]

    def cpu_ms(self):
        return self.agent.call("cpu", pid=self.pid)["ns"] / 1e6

    def trace_since_start(self):
        return self.guest.vm.trace.since(self.trace_mark)

    def close(self):
        self.agent.call("kill", name=self.name)


class Guest:
    def __init__(self, vm, panel):
        self.vm = vm
        self.agent = vm.agent
        self.panel = panel

    def start_desktop(self):
        """Xvfb, a session bus, openbox (so that the focus comes back after a box) and the
        accessibility bus through which the window is read."""
        self.agent.run(["mkdir", "-p", "-m", "700", "/tmp/home", "/tmp/xdg"])
        self.agent.call("spawn", name="xvfb", argv=["Xvfb", ":1", "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                        stderr="/tmp/xvfb.log")
        self.agent.call("spawn", name="bus", argv=["dbus-daemon", "--session", "--nofork",
                                                   "--address=" + DESKTOP_ENV["DBUS_SESSION_BUS_ADDRESS"]],
                        stderr="/tmp/bus.log")
        wait_for(lambda: all(self.agent.call("exists", path=p)["exists"]
                             for p in ("/tmp/.X11-unix/X1", "/tmp/session-bus")), WAIT, "Xvfb and the session bus")
        self.agent.call("spawn", name="openbox", argv=["openbox"], env=DESKTOP_ENV, stderr="/tmp/openbox.log")
        self.agent.call("spawn", name="a11y", argv=["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                        env=DESKTOP_ENV, stderr="/tmp/a11y.log")
        wait_for(lambda: "window id" in self.agent.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                        env=DESKTOP_ENV)["out"], WAIT, "openbox to manage the screen")

    def exists(self, path):
        return self.agent.call("exists", path=path)["exists"]

    def by_id_name(self):
        """The stable name udev gave the adapter's port."""
        listing = self.agent.run(["ls", "/dev/serial/by-id"])["out"].split()
        check(len(listing) == 1, f"expected one adapter in /dev/serial/by-id, found {listing}")
        return "/dev/serial/by-id/" + listing[0]

    def node_of(self, path):
        return self.agent.call("realpath", path=path)["path"]

    def wait_adapter(self, node="/dev/ttyUSB0"):
        """The adapter's node and its by-id name, as udev makes them after a plug."""
        wait_for(lambda: self.exists(node), WAIT, f"{node} after the plug")
        wait_for(lambda: self.exists("/dev/serial/by-id") and
                 any(self.node_of("/dev/serial/by-id/" + n) == node
                     for n in self.agent.run(["ls", "/dev/serial/by-id"])["out"].split()),
                 WAIT, f"udev's by-id name for {node}")
        # udev's work on a new device loads the guest for a moment: a pulse timed while
        # it runs comes out several ms long.
        self.agent.run(["udevadm", "settle", f"--timeout={WAIT}"], timeout=WAIT + 5)

    def replug(self, node="/dev/ttyUSB0"):
        self.vm.plug()
        self.wait_adapter(node)

    def restore(self):
        """The adapter plugged in at ttyUSB0 with its by-id name, as every case starts."""
        listing = self.agent.run(["ls", "/dev/serial/by-id"])["out"].split()
        if len(listing) == 1 and self.node_of("/dev/serial/by-id/" + listing[0]) == "/dev/ttyUSB0":
            return
        try:
            self.vm.unplug()
        except TierError:
            pass  # it was out already
        self.replug()


class Stream:
    """Reports from the host side every 10 ms, as a running board sends them."""

    def __init__(self, line, speed):
        self.line = line
        self.speed = speed
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.wait(0.01):
            self.line.offer(report(self.speed))

    def stop(self):
        self.stopped.set()
        self.thread.join()


def report(speed):
    return [speed & 0xFF, 1 if speed >= 256 else 0]


def check_pulse(entries, what):
    """Exactly one rise of DTR, after a low of the reset pulse's 150 ms."""
    found = pulses(entries)
    check(len(found) == 1, f"{what}: expected one reset pulse, the trace shows {describe(entries)}")
    width = found[0][1]
    check(PULSE_MS <= width <= PULSE_MS + PULSE_SEEN_SLACK_MS,
          f"{what}: the pulse kept DTR off {width:.1f} ms, not {PULSE_MS} to {PULSE_MS + PULSE_SEEN_SLACK_MS}")
    return width


def wait_pulse(guest, mark, what):
    wait_for(lambda: pulses(guest.vm.trace.since(mark)), WAIT, f"{what}: DTR back on after the pulse")
    time.sleep(0.3)  # a second pulse, if any, would have begun by now
    return check_pulse(guest.vm.trace.since(mark), what)


def check_shows_reports(guest, panel, speeds, what):
    for speed in speeds:
        guest.vm.line.send(report(speed))
        panel.wait_speed(str(speed), what)


def check_let_go(panel, what, loss_lines=1):
    """After a loss: the one stderr line, the Stop title, no box, nothing held on the old node."""
    wait_for(lambda: panel.loss_lines(), WAIT, f"{what}: a line on stderr about the lost link")
    panel.wait_title(STOP_TITLE, what)
    lines = panel.loss_lines()
    check(len(lines) == loss_lines, f"{what}: expected {loss_lines} loss line(s) on stderr, got {lines}")
    check(("/dev/tty" in lines[0] or "/dev/serial" in lines[0]) or lines[0].startswith("COM1"),
          f"{what}: the loss line names neither the device nor COM1: {lines[0]!r}")
    check(not panel.boxes(), f"{what}: a lost link opened a box: {panel.box_texts()}")
    check(not panel.device_fds(), f"{what}: the panel still holds {panel.device_fds()}")


def check_reopens(guest, panel, node, speeds, what):
    """One Reset after the re-plug: the port opened again, the pulse, reports shown."""
    mark = guest.vm.trace.mark()
    panel.key("alt+r")
    wait_for(lambda: pulses(guest.vm.trace.since(mark)) or panel.boxes(), WAIT,
             f"{what}: DTR back on after the Reset's pulse")
    check(not panel.boxes(), f"{what}: Reset opened a box: {panel.box_texts()}")
    width = wait_pulse(guest, mark, what)
    panel.wait_title(RESET_TITLE, what)
    check(panel.device_fds() == [node], f"{what}: after Reset the panel holds {panel.device_fds()}, not {node}")
    check(not panel.boxes(), f"{what}: Reset after the re-plug opened a box: {panel.box_texts()}")
    check_shows_reports(guest, panel, speeds, what)
    return width


# ---- the cases -------------------------------------------------------------------------


def case_list_ports(guest):
    """--list-ports names the adapter, its by-id name and 0403:6001, and opens no tty."""
    stable = guest.by_id_name()
    result = guest.agent.run(["strace", "-f", "-qq", "-o", "/tmp/list.strace", "-e", "trace=open,openat,openat2",
                              guest.panel, "--list-ports"], env=DESKTOP_ENV)
    check(result["rc"] == 0, f"--list-ports exited {result['rc']}: {result['err']}")
    lines = [line for line in result["out"].splitlines() if "/dev/ttyUSB0" in line]
    check(len(lines) == 1, f"--list-ports should list /dev/ttyUSB0 once:\n{result['out']}")
    check(stable in lines[0] and "0403:6001" in lines[0],
          f"the adapter's line lacks its by-id name {stable} or 0403:6001: {lines[0]!r}")
    opens = guest.agent.call("read", path="/tmp/list.strace")["text"].splitlines()
    # Listing /dev/serial/by-id opens a directory; a file under /dev, by any name, is a device.
    device_opens = [line for line in opens if '"/dev/' in line and "O_DIRECTORY" not in line]
    check(not device_opens, "--list-ports opened devices:\n" + "\n".join(device_opens))
    check(any("open" in line for line in opens), "strace saw no open at all: the check would prove nothing")


def case_open_pulse_report_set(guest):
    """The open on a real driver: the line set to 9600 8N1, DTR and RTS lowered, the pulse;
    a report shown; a Set's four bytes with the pause between the pairs."""
    panel = Panel(guest, "/dev/ttyUSB0")
    wait_pulse(guest, panel.trace_mark, "the pulse at start")
    entries = panel.trace_since_start()
    # The kernel sets its own default (also 9600 8N1) as it opens; the last word is the panel's.
    bauds = [value for _, request, value in entries if request == SET_BAUD_RATE]
    frames = [value for _, request, value in entries if request == SET_DATA]
    check(bauds and bauds[-1] == BAUD_9600, f"the line was left at divisor {bauds[-1:]}, not 9600 bit/s")
    check(frames and frames[-1] == DATA_8N1, f"the line was left at data setting {frames[-1:]}, not 8N1")
    changes = modem_changes(entries)
    # The kernel raises both lines as it opens the port; the panel lowers them at once
    # (DTR and RTS disabled in the port's design), then gives the pulse, and RTS stays off.
    dtr = [on for _, line, on in changes if line == "DTR"]
    rts = [on for _, line, on in changes if line == "RTS"]
    check(dtr == [True, False, False, True] and rts == [True, False],
          f"the open sequence should be: both raised by the kernel's open, both lowered, then the pulse "
          f"(DTR off, on); the trace shows {describe(entries)}")
    dtr_times = [when for when, line, _ in changes if line == "DTR"]
    print(f"    DTR high at the open for {(dtr_times[1] - dtr_times[0]) * 1000:.1f} ms, until the panel lowered it")
    check(panel.title() == START_TITLE, f"the title at start is {panel.title()!r}")
    widths = [pulses(entries)[0][1]]
    while min(widths) > PULSE_MS + PULSE_SLACK_MS and len(widths) < PULSE_TRIES:
        mark = guest.vm.trace.mark()
        panel.key("alt+r")
        widths.append(wait_pulse(guest, mark, "a Reset's pulse"))
    check(min(widths) <= PULSE_MS + PULSE_SLACK_MS,
          f"no pulse within {PULSE_MS} + {PULSE_SLACK_MS} ms: " + ", ".join(f"{w:.2f}" for w in widths))
    print("    pulse widths (ms): " + ", ".join(f"{w:.2f}" for w in widths))

    check_shows_reports(guest, panel, [300, 7, 511], "reports from the host")

    panel.key("Tab", "Tab", "Tab", "ctrl+a")
    guest.agent.run(["xdotool", "type", "--delay", "20", "300"], env=DESKTOP_ENV)
    wait_for(lambda: panel.field(SET_POINT_FIELD) == "300", WAIT, "the set point typed into Edit2")
    mark = guest.vm.line.mark()
    panel.key("Return")
    wait_for(lambda: len(guest.vm.line.since(mark)) >= 4, WAIT, "the Set's four bytes at the host")
    time.sleep(0.2)
    got = guest.vm.line.since(mark)
    check([b for _, b in got] == [ord("J"), 300 & 0xFF, ord("K"), 1], f"Set sent {[b for _, b in got]}")
    pause = (got[2][0] - got[1][0]) * 1000
    check(pause >= SET_PAUSE_FLOOR_MS, f"the pause between the pairs was {pause:.2f} ms, under {SET_PAUSE_MS} ms")
    check(not panel.boxes(), f"a box opened: {panel.box_texts()}")
    panel.close()


def unplug_and_recover(guest, stream):
    panel = Panel(guest, "/dev/ttyUSB0")
    wait_pulse(guest, panel.trace_mark, "the pulse at start")
    what = "unplugged while reports stream" if stream else "unplugged while idle"
    feeder = None
    if stream:
        feeder = Stream(guest.vm.line, 200)
        panel.wait_speed("200", "the stream before the unplug")
    else:
        check_shows_reports(guest, panel, [42], "a report before the unplug")
    cpu_at_unplug = panel.cpu_ms()
    guest.vm.unplug()
    # The 3 s are counted from the Stop title on the window, as the X server has it (asking
    # the X server costs the panel nothing): noticing the loss and the one repaint take a
    # few ms of emulated CPU, more on a busy host, and are not what is measured. A spin,
    # or a thread that wakes again and again, takes the 3 s whatever they start with.
    # A panel that never shows it (it missed the loss) is measured from 5 s on, and then
    # fails on the title below.
    deadline = time.monotonic() + 5
    while panel.x_title() != STOP_TITLE and time.monotonic() < deadline:
        time.sleep(0.1)
    cpu_at_stop = panel.cpu_ms()
    time.sleep(3)
    cpu = panel.cpu_ms() - cpu_at_stop
    if feeder:
        feeder.stop()
    print(f"    CPU: {cpu_at_stop - cpu_at_unplug:.1f} ms from the unplug to the Stop title, "
          f"{cpu:.1f} ms in the 3 s after")
    check(cpu < IDLE_CPU_LIMIT_MS, f"{what}: the panel used {cpu:.1f} ms of CPU in the 3 s after the loss")
    check_let_go(panel, what)
    guest.replug()
    check_reopens(guest, panel, "/dev/ttyUSB0", [123, 321], f"{what}, plugged back")
    check(len(panel.loss_lines()) == 1, f"{what}: more loss lines after the re-plug: {panel.loss_lines()}")
    panel.close()


def case_unplug_idle(guest):
    """Unplugged while no bytes flow: let go at once, calm, and one Reset after the re-plug."""
    unplug_and_recover(guest, stream=False)


def case_unplug_streaming(guest):
    """Unplugged while reports stream every 10 ms: the same."""
    unplug_and_recover(guest, stream=True)


def by_id_recovers(guest, hold_old_node):
    stable = guest.by_id_name()
    panel = Panel(guest, stable)
    wait_pulse(guest, panel.trace_mark, "the pulse at start on the by-id name")
    check(panel.device_fds() == ["/dev/ttyUSB0"], f"the by-id name opened {panel.device_fds()}")
    node = "/dev/ttyUSB0"
    if hold_old_node:
        # Another program keeps the old node open, so the kernel cannot give its number out again.
        guest.agent.call("spawn", name="holder", argv=["/usr/bin/python3", "-c",
                         "import os, time; os.open('/dev/ttyUSB0', os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK); "
                         "print('held', flush=True); time.sleep(600)"], stdout="/tmp/holder.out")
        wait_for(lambda: "held" in guest.agent.call("read", path="/tmp/holder.out").get("text", ""), WAIT,
                 "the second program holding /dev/ttyUSB0")
        node = "/dev/ttyUSB1"
    guest.vm.unplug()
    check_let_go(panel, "the by-id port unplugged")
    guest.replug(node)
    check(guest.node_of(stable) == node, f"{stable} leads to {guest.node_of(stable)}, not {node}")
    check_reopens(guest, panel, node, [77, 400], f"the by-id name, back as {node}")
    panel.close()
    guest.agent.call("kill", name="holder")


def case_by_id_same_node(guest):
    """--port with the by-id name reopens after a re-plug under the same node."""
    by_id_recovers(guest, hold_old_node=False)


def case_by_id_other_node(guest):
    """--port with the by-id name reopens when the node comes back as ttyUSB1."""
    by_id_recovers(guest, hold_old_node=True)


def case_unplug_during_pulse(guest):
    """Unplugged while Reset holds DTR low: a loss like any other, no box and never EBADF."""
    panel = Panel(guest, "/dev/ttyUSB0")
    wait_pulse(guest, panel.trace_mark, "the pulse at start")
    mark = guest.vm.trace.mark()
    panel.key("alt+r")
    off = wait_for(lambda: [c for c in modem_changes(guest.vm.trace.since(mark)) if c[1:] == ("DTR", False)],
                   WAIT, "DTR going off for the Reset's pulse", interval=0.002)
    guest.vm.unplug()
    print(f"    unplugged {(time.time() - off[0][0]) * 1000:.0f} ms into the pulse")
    low = [c for c in modem_changes(guest.vm.trace.since(mark)) if c[1] == "DTR"]
    check(not any(on for _, _, on in low), "the adapter went only after the pulse had ended: "
          f"{describe(guest.vm.trace.since(mark))}; the case could not test what it means to")
    wait_for(lambda: panel.loss_lines() or panel.boxes(), WAIT, "the panel noticing the loss")
    time.sleep(1)  # whatever it shows has had time to show
    texts = panel.box_texts()
    everything = "\n".join(texts) + "\n" + panel.stderr_text()
    check("win error code: 9)" not in everything, f"a loss during the pulse was reported as EBADF: {texts}")
    print(f"    the panel showed: {texts or 'no box'}; stderr: {panel.loss_lines()}")
    # The kernel's EIO (or ENODEV, ENXIO) for the vanished device is a loss like any other.
    check(not texts, f"a loss during the pulse opened a box: {texts}")
    check_let_go(panel, "a loss during the pulse")
    guest.replug()
    check_reopens(guest, panel, "/dev/ttyUSB0", [99], "the pulse's loss, plugged back")
    panel.close()


def case_close_after_unplug(guest):
    """Close pressed right after the unplug: the program ends, status 0, within 1 s."""
    panel = Panel(guest, "/dev/ttyUSB0")
    wait_pulse(guest, panel.trace_mark, "the pulse at start")
    panel.check_focus()
    guest.vm.unplug()
    panel.key("alt+c", focus_checked=True)  # at once, while the panel may not yet know
    pressed = time.monotonic()
    rc = guest.agent.call("wait", name=panel.name, timeout=CLOSE_LIMIT_S)["rc"]
    took = time.monotonic() - pressed
    check(rc is not None, f"the panel had not ended {CLOSE_LIMIT_S} s after Close")
    check(rc == 0, f"the panel exited with status {rc}:\n{panel.stderr_text()}")
    check("win error code" not in panel.stderr_text(), f"stderr: {panel.stderr_text()}")
    print(f"    ended {took * 1000:.0f} ms after Close")


CASES = [case_list_ports, case_open_pulse_report_set, case_unplug_idle, case_unplug_streaming,
         case_by_id_same_node, case_by_id_other_node, case_unplug_during_pulse, case_close_after_unplug]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--panel", required=True, help="the korvane-panel program to test")
    parser.add_argument("--case", action="append", help="run only this case (name without case_); repeatable")
    parser.add_argument("--keep", help="keep the VM's logs (console, QEMU's trace) in this folder")
    args = parser.parse_args()
    panel = os.path.abspath(args.panel)
    if not os.access(panel, os.X_OK):
        sys.exit(f"adapter tier: {panel} is not a program")
    cases = [c for c in CASES if not args.case or c.__name__[len("case_"):] in args.case]
    if not cases:
        sys.exit(f"adapter tier: no case named {args.case}")

    # Ended from outside, the tier still stops its VM and keeps or removes its logs.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(f"adapter tier: ended by signal"))
    workdir = tempfile.mkdtemp(prefix="korvane-adapter.")
    started = time.monotonic()
    passed, failed = [], []
    vm = None
    try:
        vm = Vm(workdir)
        vm.start(BOOT_TIMEOUT)
        print(f"adapter tier: guest up in {vm.boot_seconds:.1f} s on {vm.kernel}", flush=True)
        guest = Guest(vm, panel)
        guest.start_desktop()
        for case in cases:
            name = case.__name__[len("case_"):]
            began = time.monotonic()
            try:
                guest.restore()
                case(guest)
                passed.append(name)
                print(f"PASS {name} ({time.monotonic() - began:.1f} s)", flush=True)
            except (CaseFailure, TierError) as e:
                failed.append(name)
                print(f"FAIL {name} ({time.monotonic() - began:.1f} s): {e}", flush=True)
            finally:
                for leftover in ("panel", "holder"):
                    guest.agent.call("kill", name=leftover)
    except TierError as e:
        print(f"adapter tier: {e}", file=sys.stderr)
        if vm and vm.process:
            print("--- QEMU:\n" + vm.tail("qemu.out"), file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        if vm:
            vm.stop()
        if args.keep:
            shutil.copytree(workdir, args.keep, dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("*.sock", "initramfs*"))
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"adapter tier: {time.monotonic() - started:.0f} s in all")
    if vm and os.environ.get("KORVANE_ADAPTER_VERBOSE"):
        for op, (count, total) in sorted(vm.agent.spent.items(), key=lambda i: -i[1][1]):
            print(f"    agent {op}: {count} calls, {total:.1f} s")
    print(f"{len(passed)} passed, {len(failed)} failed")
    return 1 if failed or len(passed) != len(cases) else 0


if __name__ == "__main__":
    sys.exit(main())
