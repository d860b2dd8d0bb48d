"""What a screen reader finds of the demo's two windows, through AT-SPI: both are frames
named by their titles, and the speed field is a text that reads but takes no typing.

    screen_reader.py PID"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def states(node):
    return {s.value_nick for s in node.get_state_set().get_states()}


def children(node):
    found = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    return [c for c in found if c is not None]


def program_windows(pid):
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    for app in children(desktop):
        if app.get_process_id() == pid:
            app.clear_cache()
            return children(app)
    return []


def main():
    pid = int(sys.argv[1])
    windows = []
    # Up to 30 s for the program to join the bus with both windows: a bound on a broken
    # start, not a wait for a time.
    for _ in range(150):
        windows = program_windows(pid)
        names = [w.get_name() for w in windows]
        if "Korvane speed chart" in names and any(n.startswith("Contoh Aplikasi Korvane") for n in names):
            break
        time.sleep(0.2)
    seen = [(w.get_role_name(), w.get_name()) for w in windows]
    failures = []
    chart = [w for w in windows if w.get_name() == "Korvane speed chart"]
    panel = [w for w in windows if w.get_name().startswith("Contoh Aplikasi Korvane")]
    if len(chart) != 1 or len(panel) != 1:
        print(f"FAIL: the windows are {seen}")
        return 1
    for window in chart + panel:
        if window.get_role_name() != "frame":
            failures.append(f"the window {window.get_name()!r} is a {window.get_role_name()}, not a frame")

    fields = {c.get_name(): c for c in children(panel[0]) if c.get_role_name() == "text"}
    speed = [c for name, c in fields.items() if name.startswith("Kecepatan Motor, ")]
    if len(speed) != 1 or "Set Point, RPM" not in fields:
        print(f"FAIL: the panel's text fields are {sorted(fields)}")
        return 1
    speed = speed[0]
    speed_states = states(speed)
    if "read-only" not in speed_states or "editable" in speed_states:
        failures.append(f"the speed field's states are {sorted(speed_states)}: not read-only, or editable")
    if "EditableText" in speed.get_interfaces():
        failures.append(f"the speed field offers {speed.get_interfaces()}, EditableText among them")
    text = speed.get_text_iface()
    shown = text.get_text(0, text.get_character_count()) if text else None
    if not shown or not shown.isdigit():
        failures.append(f"the speed field reads {shown!r}, not a speed")
    set_point = states(fields["Set Point, RPM"])
    if "editable" not in set_point or "read-only" in set_point:
        failures.append(f"the set-point field's states are {sorted(set_point)}: it takes typing")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"PASS: {seen}; the speed field reads {shown!r}, {sorted(speed_states)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
