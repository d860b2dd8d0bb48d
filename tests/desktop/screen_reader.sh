#!/usr/bin/env bash
# The demo with its chart open, read as a screen reader reads it: on an X server of its own
# and a session bus of its own (dbus-run-session runs this), with the accessibility bus,
# and Qt told to speak AT-SPI from the start.
#
#   dbus-run-session -- screen_reader.sh DEMO
set -euo pipefail
demo=$1
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb "$launcher" /usr/bin/python3; do
    [ -x "$(command -v "$tool")" ] || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

"$launcher" --launch-immediately >"$work/a11y.log" 2>&1 &
pids+=($!)
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$demo" --chart >"$work/demo.log" 2>&1 &
pids+=($!)
if ! /usr/bin/python3 "$(dirname "$0")/screen_reader.py" "$!"; then
    echo "--- the demo's output"; cat "$work/demo.log"
    echo "--- the accessibility bus's output"; tail -20 "$work/a11y.log"
    exit 1
fi
