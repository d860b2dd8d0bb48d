"""What a screen reader sees of the panel's windows, read through AT-SPI in the guest: each
top-level window of the program with its role and name (a window's name is its title),
and under it every control's role, name and text."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def _text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text else ""


def _controls(node, out, depth=0):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        out.append({"role": child.get_role_name(), "name": child.get_name() or "", "text": _text_of(child)})
        if depth < 4:
            _controls(child, out, depth + 1)


def windows(pid):
    """The windows of the program whose process is pid, fresh from the program itself."""
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        app.clear_cache()
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None:
                continue
            controls = []
            _controls(window, controls)
            found.append({"role": window.get_role_name(), "name": window.get_name() or "", "controls": controls})
    return found
