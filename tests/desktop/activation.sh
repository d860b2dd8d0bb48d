#!/usr/bin/env bash
# The panel under a real X server and window manager, on a port that cannot open: one
# open and one box at start; the box answered with Return held down for two seconds (its
# repeats, 25 a second, once answered a box and pressed Reset again each time), nothing
# more; away to another window and back, exactly one open and one box more.
#
#   activation.sh WINDOW-MANAGER PANEL   (openbox, xfwm4 or mutter)
#
# Needs Xvfb, the window manager, xdotool, xprop, xmessage and strace. The panel's opens
# are counted on a path of this run's own, so nothing else's opens can be mistaken for them.
set -euo pipefail
. "$(dirname "$0")/../support/window_manager.sh"
wm=$1
panel=$2
quiet=${KORVANE_QUIET_SECONDS:-2}  # how long a settled desktop is watched for boxes of its own accord

for tool in Xvfb "$wm" xdotool xprop xmessage strace; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done

work=$(mktemp -d)
pids=()
wm_pid=""
cleanup() {
    local status=$?
    # The window manager first, with its session bus and what that started, while the
    # X server they talk to is still there.
    if [ -n "$wm_pid" ]; then stop_window_manager "$wm_pid" || status=1; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() {
    echo "FAIL ($wm${QT_QPA_PLATFORMTHEME:+, platform theme $QT_QPA_PLATFORMTHEME}): $*"
    echo "--- panel's output"; cat "$work/panel.log" 2>/dev/null || true
    echo "--- window manager's output"; tail -20 "$work/wm.log" 2>/dev/null || true
    exit 1
}

start_xvfb 1024x768 "$work" || fail "Xvfb did not start"
pids+=("$xvfb")
# The panel's settings in a folder of the test's own, never the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
unset WAYLAND_DISPLAY

start_window_manager "$wm" "$work/wm.log" || fail "no such window manager"
wm_pid=$!
until_true window_manager_up || fail "the window manager did not take the screen"

port="$work/no-such-port"
opens() { grep -c -F "\"$port\"" "$work/strace" || true; }
boxes() { xdotool search --onlyvisible --name '^Korvane$' 2>/dev/null | wc -l; }
active() { xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //; s/,.*//'; }
same_window() { [ $(($1)) -eq $(($2)) ]; }
box_up() { [ "$(boxes)" -ge 1 ]; }
box_gone() { [ "$(boxes)" -eq 0 ]; }

# Answers the box as a user does: it has the focus, Return presses its OK.
dismiss() {
    local box
    box=$(xdotool search --onlyvisible --name '^Korvane$' | head -1)
    xdotool windowactivate "$box" 2>/dev/null || true
    xdotool key --clearmodifiers Return
    until_true box_gone || fail "the box did not go on Return"
}
# Goes to a window as a user does: a click into it.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Watches the settled desktop: no box of its own accord, the opens still $1.
settled() {
    sleep "$quiet"
    [ "$(opens)" -eq "$1" ] || fail "$(opens) opens of the port where $1 were due"
    box_gone || fail "$(boxes) boxes came back by themselves"
}

strace -f -qq -e trace=openat -o "$work/strace" "$panel" --port "$port" >"$work/panel.log" 2>&1 &
pids+=($!)
until_true box_up || fail "no box at start"
[ "$(boxes)" -eq 1 ] || fail "$(boxes) boxes at start"
[ "$(opens)" -eq 1 ] || fail "$(opens) opens at start"
box=$(xdotool search --onlyvisible --name '^Korvane$' | head -1)
xdotool windowactivate "$box" 2>/dev/null || true
until_true 'same_window "$(active)" "$box"' || fail "the box did not take the focus"
xdotool keydown Return
sleep 2
xdotool keyup Return
box_gone || fail "$(boxes) boxes after Return was held"
settled 1
echo "start: one open, one box, answered by a held Return, nothing more"

form=$(xdotool search --onlyvisible --name 'Contoh Aplikasi Korvane' | head -1)
[ -n "$form" ] || fail "the panel's window is not there"
xmessage -name other "another window" >/dev/null 2>&1 &
pids+=($!)
until_true '[ -n "$(xdotool search --onlyvisible --classname "^other$" 2>/dev/null)" ]' || fail "no other window"
other=$(xdotool search --onlyvisible --classname '^other$' | head -1)

click "$other" 20 20
until_true 'same_window "$(active)" "$other"' || fail "the other window did not take the focus"
settled 1
click "$form" 12 20  # on the label "Kecepatan Motor", which does nothing
until_true box_up || fail "no box on coming back to the panel"
[ "$(boxes)" -eq 1 ] || fail "$(boxes) boxes on coming back"
[ "$(opens)" -eq 2 ] || fail "$(opens) opens on coming back"
dismiss
settled 2
echo "back from another window: one open more, one box more, dismissed, nothing more"
echo "PASS ($wm${QT_QPA_PLATFORMTHEME:+, platform theme $QT_QPA_PLATFORMTHEME})"
