#!/usr/bin/env bash
# What the file dialog leaves in the user's home where it is GTK's (Qt's GTK platform
# theme), on an X server of its own under openbox: "Save chart as..." from the demo's chart,
# answered with Return. Every file there but the picture must be named in the manual
# page's FILES, and GTK's list of recent files must be one of them.
#
#   dialog_files.sh MANUAL-PAGE DEMO   (inside dbus-run-session, for GTK's settings)
set -euo pipefail
. "$(dirname "$0")/../support/window_manager.sh"
page=$1
demo=$2
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done

work=$(mktemp -d)
pids=()
wm=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$wm" ] && stop_window_manager "$wm"
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- the demo's output"; cat "$work/demo.log" 2>/dev/null || true
    exit 1
}

start_xvfb 1600x900 "$work" || fail "Xvfb did not start"
pids+=("$xvfb")
unset WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
# The window manager keeps its log in a home of its own; the runtime folder is outside the
# demo's home, as a desktop session's is.
mkdir -p "$work/wm-home" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
HOME="$work/wm-home" start_window_manager openbox "$work/wm.log" || fail "no openbox"
wm=$!
until_true window_manager_up || fail "the window manager did not take the screen"

export HOME="$work/home"
QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=gtk3 "$demo" --chart >"$work/demo.log" 2>&1 &
pids+=($!)
chart_window() { xdotool search --onlyvisible --name '^Korvane speed chart$' 2>/dev/null | head -1; }
until_true '[ -n "$(chart_window)" ]' || fail "no chart window"
chart=$(chart_window)
# Its menu where the pointer is; "Save chart as..." is its first entry.
xdotool mousemove --window "$chart" 100 100 click 3
sleep 0.5
xdotool mousemove --window "$chart" 140 110 click 1
until_true '[ -n "$(xdotool search --onlyvisible --name "^Save chart as$" 2>/dev/null)" ]' || fail "no file dialog"
dialog=$(xdotool search --onlyvisible --name '^Save chart as$' | head -1)
xdotool windowactivate "$dialog" 2>/dev/null || true
sleep 0.5
xdotool key --clearmodifiers Return
until_true 'ls "$HOME"/korvane-chart-*.svg >/dev/null 2>&1' || fail "the picture was not saved"
until_true '[ -z "$(xdotool search --onlyvisible --name "^Save chart as$" 2>/dev/null)" ]' || fail "the dialog stayed"
sleep 0.5  # what a dialog writes as it goes has been written

files=$(sed -n '/^\.SH FILES/,/^\.SH /p' "$page" | sed 's/\\-/-/g')
left=$(cd "$HOME" && find . -type f ! -name 'korvane-chart-*.svg' | sed 's|^\.|~|' | sort)
echo "left in the home: $(echo $left)"
faults=0
for file in $left; do
    grep -qxF ".I $file" <<<"$files" || { echo "FAIL: $file is not named in the manual page's FILES"; faults=1; }
done
grep -qxF '~/.local/share/recently-used.xbel' <<<"$left" || { echo "FAIL: GTK's dialog did not run (no recently-used.xbel)"; faults=1; }
[ "$faults" -eq 0 ] && echo "PASS: every file the GTK file dialog left is in FILES"
exit "$faults"
