"""The virtual machine of the adapter tier: Debian's kernel under QEMU (TCG), the host's own
root read-only over 9p, an emulated FTDI adapter whose far end is a unix socket here, QMP
to unplug and re-plug it, QEMU's trace of the adapter's control requests, and an agent in
the guest on a virtio-serial port."""

import ctypes
import glob
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
AGENT_PORT = "korvane.agent"
# A real adapter carries its own serial number, which udev's by-id name is made of; QEMU's
# own would name the USB port it was plugged into. It goes back into the same port.
ADAPTER = {"driver": "usb-serial", "chardev": "line", "id": "adapter", "serial": "KORVANE1", "port": "1"}

# Drivers the guest loads from the initramfs, each after what it needs.
MODULES = ["virtio_pci", "9pnet_virtio", "9p", "overlay", "virtio_console", "xhci_pci", "ftdi_sio"]


def die_with_parent():
    """In the child before exec: the kernel kills it when the tier ends, however the tier ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL


class TierError(Exception):
    """A failure of the tier's own machinery, as opposed to a case that failed."""


def wait_for(condition, timeout, what, interval=0.02):
    """Polls condition until it returns something true; fails naming what it waited for."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TierError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def find_kernel():
    """Debian's newest kernel that has its modules beside it, or the one named by
    KORVANE_ADAPTER_KERNEL (a path to a vmlinuz whose version's modules are installed)."""
    chosen = os.environ.get("KORVANE_ADAPTER_KERNEL")
    def version_order(path):
        return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", path)]
    images = [chosen] if chosen else sorted(glob.glob("/boot/vmlinuz-*"), key=version_order, reverse=True)
    for image in images:
        version = os.path.basename(image)[len("vmlinuz-"):]
        if os.path.isfile(image) and os.path.isdir(f"/lib/modules/{version}/kernel/drivers/usb/serial"):
            return image, version
    raise TierError("no kernel for the guest: install linux-image-amd64 (a /boot/vmlinuz-* with its "
                    "/lib/modules); found " + (", ".join(images) or "no /boot/vmlinuz-*"))


def need_program(name):
    path = shutil.which(name)
    if not path:
        raise TierError(f"{name} not found: install the packages in scripts/packages.txt")
    return path


def is_static(path):
    """Whether an executable needs no dynamic loader (its first pages name none)."""
    try:
        with open(path, "rb") as f:
            head = f.read(65536)
    except OSError:
        return False
    return head.startswith(b"\x7fELF") and b"ld-linux" not in head


def build_initramfs(version, workdir):
    """busybox, the guest's /init and the drivers for the 9p root, the agent's port and the
    adapter, packed as a newc cpio."""
    root = os.path.join(workdir, "initramfs")
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "modules"))
    for d in ("proc", "sys", "dev"):
        os.makedirs(os.path.join(root, d))
    busybox = "/bin/busybox"
    if not is_static(busybox):
        raise TierError("no static /bin/busybox for the guest's initramfs: install busybox-static")
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    for applet in ("sh", "mount", "umount", "insmod", "mkdir", "sed", "switch_root", "poweroff", "echo"):
        os.symlink("busybox", os.path.join(root, "bin", applet))
    shutil.copy(os.path.join(HERE, "guest_init"), os.path.join(root, "init"))
    order = []
    for module in MODULES:
        steps = subprocess.run([need_program("modprobe"), "-S", version, "--show-depends", module],
                               capture_output=True, text=True)
        if steps.returncode != 0:
            raise TierError(f"modprobe finds no {module} for {version}: {steps.stderr.strip()}")
        for line in steps.stdout.splitlines():
            match = re.match(r"insmod (\S+)", line)
            if match and os.path.basename(match.group(1)) not in order:
                shutil.copy(match.group(1), os.path.join(root, "modules"))
                order.append(os.path.basename(match.group(1)))
    with open(os.path.join(root, "modules", "order"), "w") as f:
        f.write("\n".join(order) + "\n")
    image = os.path.join(workdir, "initramfs.cpio")
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run([busybox, "cpio", "-o", "-H", "newc"], cwd=root, input=files, stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    return image


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.buffer = b""
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise TierError("QMP connection closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            message = self._read()
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise TierError(f"QMP {name} failed: {message['error']}")
            elif "return" in message:
                return message["return"]

    def wait_event(self, name, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name:
                    return self.events.pop(i)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TierError(f"no QMP event {name} within {timeout} s")
            self.sock.settimeout(left)
            try:
                self.events.append(self._read())
            except socket.timeout:
                pass
            finally:
                self.sock.settimeout(30)


class Line:
    """The far end of the adapter's line, where the board would be: what arrives is kept
    with the host's time of arrival."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.received = []  # (time.time(), byte)
        self.lock = threading.Lock()
        threading.Thread(target=self._receive, daemon=True).start()

    def _receive(self):
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            now = time.time()
            with self.lock:
                self.received.extend((now, b) for b in chunk)

    def send(self, data):
        self.sock.sendall(bytes(data))

    def offer(self, data):
        """Sends what the line takes now and drops the rest: an unplugged adapter reads nothing."""
        try:
            self.sock.send(bytes(data), socket.MSG_DONTWAIT)
        except BlockingIOError:
            pass

    def mark(self):
        with self.lock:
            return len(self.received)

    def since(self, mark):
        with self.lock:
            return list(self.received[mark:])


class Agent:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buffer = b""
        self.next_id = 0
        self.spent = {}  # op: (calls, seconds), to see where a run's time goes

    def _read_line(self, timeout):
        self.sock.settimeout(timeout)
        while b"\n" not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TierError(f"the guest's agent gave no answer within {timeout:g} s") from None
            if not chunk:
                raise TierError("the guest's agent closed its port")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def wait_ready(self, timeout):
        while True:
            message = self._read_line(timeout)
            if message.get("ready"):
                return

    def call(self, op, timeout=30, **request):
        self.next_id += 1
        request.update(op=op, id=self.next_id, timeout=timeout)
        began = time.monotonic()
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            answer = self._read_line(timeout + 30)
            if answer.get("id") == self.next_id:
                break
        count, total = self.spent.get(op, (0, 0.0))
        self.spent[op] = (count + 1, total + time.monotonic() - began)
        if "error" in answer:
            raise TierError(f"agent {op} {request}: {answer['error']}")
        return answer

    def run(self, argv, timeout=30, env=None):
        answer = self.call("run", timeout=timeout, argv=argv, env=env or {})
        if answer.get("timeout"):
            raise TierError(f"{argv} did not end within {timeout} s in the guest; it wrote:\n{answer['out']}{answer['err']}")
        return answer

    def sh(self, script, timeout=30, env=None):
        return self.run(["/bin/sh", "-c", script], timeout=timeout, env=env)


class Trace:
    """QEMU's trace of the adapter's control requests: (host time, request, value)."""

    PATTERN = re.compile(r"^\d+@(\d+\.\d+):usb_serial_handle_control .*?got control 0x([0-9a-f]+), value 0x([0-9a-f]+)")

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.entries = []
        self.lines = []

    def refresh(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        complete = data.rfind(b"\n") + 1
        self.offset += complete
        for line in data[:complete].decode(errors="replace").splitlines():
            self.lines.append(line)
            match = self.PATTERN.match(line)
            if match:
                self.entries.append((float(match.group(1)), int(match.group(2), 16), int(match.group(3), 16)))
        return self.entries

    def mark(self):
        return len(self.refresh())

    def since(self, mark):
        return self.refresh()[mark:]


class Vm:
    def __init__(self, workdir):
        self.workdir = workdir
        self.process = None
        self.qemu = need_program("qemu-system-x86_64")
        self.kernel, self.version = find_kernel()

    def path(self, name):
        return os.path.join(self.workdir, name)

    def start(self, boot_timeout):
        initramfs = build_initramfs(self.version, self.workdir)
        append = ("console=ttyS0 quiet panic=-1 loglevel=4 "
                  f"korvane_stage2={os.path.join(HERE, 'guest_boot.sh')}")
        argv = [
            self.qemu, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-accel", "tcg,thread=multi", "-cpu", "max", "-smp", "2", "-m", "1536",
            "-kernel", self.kernel, "-initrd", initramfs, "-append", append,
            "-serial", "file:" + self.path("console.log"),
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=agent,path={self.path('agent.sock')},server=on,wait=off",
            "-device", f"virtserialport,chardev=agent,name={AGENT_PORT}",
            "-device", "qemu-xhci",
            "-chardev", f"socket,id=line,path={self.path('line.sock')},server=on,wait=off",
            "-device", ",".join([ADAPTER["driver"]] + [f"{k}={v}" for k, v in ADAPTER.items() if k != "driver"]),
            "-qmp", f"unix:{self.path('qmp.sock')},server=on,wait=off",
            "-trace", "usb_serial_*", "-msg", "timestamp=on", "-D", self.path("qemu.log"),
        ]
        self.started = time.monotonic()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=open(self.path("qemu.out"), "wb"),
                                        stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=die_with_parent)
        for name in ("qmp.sock", "agent.sock", "line.sock"):
            wait_for(lambda: os.path.exists(self.path(name)) or self.process.poll() is not None, 30,
                     f"QEMU's socket {name}")
            if self.process.poll() is not None:
                raise TierError("QEMU ended at start:\n" + self.tail("qemu.out"))
        self.qmp = Qmp(self.path("qmp.sock"))
        self.line = Line(self.path("line.sock"))
        self.agent = Agent(self.path("agent.sock"))
        self.trace = Trace(self.path("qemu.log"))
        try:
            self.agent.wait_ready(boot_timeout)
        except TierError as e:
            raise TierError(f"the guest did not boot: {e}\n--- guest console:\n" + self.tail("console.log")) from None
        self.boot_seconds = time.monotonic() - self.started

    def tail(self, name, lines=40):
        try:
            with open(self.path(name), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return f"({name} missing)"

    def unplug(self):
        self.qmp.command("device_del", id="adapter")
        self.qmp.wait_event("DEVICE_DELETED")

    def plug(self):
        self.qmp.command("device_add", **ADAPTER)

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, 9)
            except ProcessLookupError:
                pass
            self.process.wait()
