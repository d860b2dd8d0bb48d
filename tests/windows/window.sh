#!/usr/bin/env bash
# The Windows panel's window under Wine, on Xvfb with openbox, driven with xdotool as a
# user drives it, against korvane-board (the board on a pseudo-terminal, a Linux program)
# behind the prefix's COM ports. What the window shows is read with window_probe.exe in
# the same prefix. The prefix is the test's own (made by wine-prefix: COM1..COM9 lead to
# links of the test's, never to this machine's lines), and its wineserver and the panel
# run with the modem-line shim preloaded, so that the pseudo-terminal takes Wine's
# modem-line calls (WaitCommEvent, the DTR pulse) and logs DTR.
#
#   window.sh link   PANEL.EXE PROBE.EXE BOARD SHIM RESOURCES.H
#       the start title, reports in Edit1, Set (the board answers), Reset (a DTR pulse,
#       the Reset title), Stop (the line let go, the Stop title), Reset again, Close (exit 0)
#   window.sh menus  PANEL.EXE PROBE.EXE BOARD SHIM RESOURCES.H
#       the box of a port that is not there and its text; the Port menu's choice, opened
#       at once and remembered in %APPDATA%\korvane for the next start; a recording made
#       through the menu
#
# RESOURCES.H is the face's list of control and menu numbers (win32/res/Resources.h).
set -euo pipefail
scenario=$1 panel=$2 probe=$3 board=$4 shim=$5 resources=$6
# A command that ends the test by failing says which.
trap 'echo "FAIL ($scenario): line $LINENO: \"$BASH_COMMAND\" failed"' ERR
here=$(dirname "$(realpath "$0")")
. "$here/../support/window_manager.sh"

for tool in Xvfb openbox xdotool wine wineserver; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (see scripts/packages.txt)"; exit 1; }
done
[ -x "$board" ] || { echo "FAIL: no korvane-board at $board: build the dev preset first (cmake --build --preset dev)"; exit 1; }

# The controls' numbers, from the face's own header: Edit1=201 and so on.
for control in Edit1 Edit2 Label1 BitBtn1 BitBtn2 BitBtn3 BitBtn4; do
    number=$(sed -n "s/^#define KORVANE_ID_${control^^} \([0-9][0-9]*\).*/\1/p" "$resources")
    [ -n "$number" ] || { echo "FAIL: $resources has no KORVANE_ID_${control^^}"; exit 1; }
    printf -v "$control" %s "$number"
done

start_title='Contoh Aplikasi Korvane  [Running ...]'
reset_title='Korvane [Running ...]'
stop_title='Contoh Aplikasi Korvane [Stopping ...]'
form='class=KorvanePanelForm'

work=$(mktemp -d /tmp/korvane-window.XXXXXX)
prefix="$work/prefix"
ports="$work/ports"
pids=()
wm_pid=""
cleanup() {
    local status=$?
    # Wine's processes end with their wineserver; then the window manager, while the X
    # server it talks to is still there; then the rest.
    if [ -d "$prefix" ]; then
        WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
        WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
    fi
    if [ -n "$wm_pid" ]; then stop_window_manager "$wm_pid" || status=1; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() {
    echo "FAIL ($scenario): $*"
    echo "--- the window's controls"; probe list "$form" 2>&1 || true
    echo "--- the panel's output"; cat "$work"/panel-*.log 2>/dev/null || true
    echo "--- the board's output"; cat "$work/board.log" 2>/dev/null || true
    exit 1
}
say() { echo "$scenario: $*"; }

export HOME="$work/home" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
mkdir -p "$HOME"
unset WAYLAND_DISPLAY
start_xvfb 1024x768 "$work" || fail "Xvfb did not start"
pids+=("$xvfb")
start_window_manager openbox "$work/wm.log" || fail "openbox did not start"
wm_pid=$!
"$here/wine-prefix" "$prefix" >"$work/prefix.log" 2>&1 || { cat "$work/prefix.log"; fail "the prefix was not made"; }
until_true window_manager_up || fail "the window manager did not take the screen"
export KORVANE_WINEPREFIX="$prefix" WINEPREFIX="$prefix" KORVANE_MODEM_LOG="$work/modem.log"

# One wineserver for the whole test, with the shim, kept while no program runs: a server
# started by a program of its own accord would lack it.
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
LD_PRELOAD="$shim" wineserver -p </dev/null >/dev/null 2>&1

probe() { "$here/wine-run" "$probe" "$@"; }

# The board, and a COM port of the prefix pointed at it.
"$board" >"$work/board.out" 2>"$work/board.log" &
pids+=($!)
until_true '[ -s "$work/board.out" ]' || fail "korvane-board printed no path"
board_link=$(head -1 "$work/board.out")
# The pseudo-terminal behind the board's link, and which of the panel and the prefix's
# wineserver hold it open (only theirs are looked at: all of /proc takes seconds to read).
board_pty() { readlink -f "$board_link"; }
prefix_server() {
    local pid
    for pid in $(pgrep wineserver); do
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -q -x -F "WINEPREFIX=$prefix" && echo "$pid"
    done
    return 0  # other prefixes' servers are no failure
}
holders() {
    local pty pid
    pty=$(board_pty)
    for pid in $panel_pid $server_pid; do
        [ -n "$(find "/proc/$pid/fd" -maxdepth 1 -lname "$pty" -print -quit 2>/dev/null)" ] && echo "$pid"
    done
    return 0
}
line_held() { [ -n "$(holders)" ]; }
line_free() { [ -z "$(holders)" ]; }
server_pid=$(prefix_server)
[ -n "$server_pid" ] || fail "the prefix's wineserver did not start"

panel_pid=""
panel_run=0
start_panel() {
    panel_run=$((panel_run + 1))
    LD_PRELOAD="$shim" "$here/wine-run" "$panel" "$@" >"$work/panel-$panel_run.log" 2>&1 &
    panel_pid=$!
    probe title "$form" "$start_title" 20 >/dev/null || fail "the window did not come up with the start title"
}
# Ends the panel with Close (BitBtn2) and expects status 0.
close_panel() {
    click "$BitBtn2"
    local status=0
    wait "$panel_pid" || status=$?
    panel_pid=""
    [ "$status" -eq 0 ] || fail "the panel ended with status $status after Close"
}
# A click on the centre of a control of the window, with the real pointer.
click() {
    local x y
    read -r x y < <(probe centre "$form" "$1") || fail "no control $1 to click"
    xdotool mousemove "$x" "$y" click 1
}
# Types a set point into Edit2 and presses Set.
set_point() {
    click "$Edit2"
    xdotool key --clearmodifiers End BackSpace BackSpace BackSpace BackSpace BackSpace
    xdotool type --delay 20 "$1"
    click "$BitBtn4"
}
# Waits for Edit1 to show exactly $1.
speed_is() {
    probe text "$form" "$Edit1" "$1" 15 >/dev/null || fail "Edit1 never showed $1 ($2)"
}
title_is() {
    probe title "$form" "$1" "${3:-10}" >/dev/null || fail "the title is not \"$1\" ($2)"
}

link() {
    ln -sfn "$board_link" "$ports/com1"
    start_panel
    # xdotool finds it by its title as the X server has it.
    xdotool search --name '^Contoh Aplikasi Korvane  \[Running \.\.\.\]$' >/dev/null ||
        fail "xdotool finds no window with the start title"
    until_true line_held || fail "the panel did not open COM1 (the board's line) when its window came up"
    say "start: the window with the start title, COM1 open on the board's line"

    set_point 300
    speed_is 300 "the board's reports after Set 300"
    say "Set 300: the board's reports climb to 300 in Edit1"

    local pulses_before
    pulses_before=$(dtr_rises)
    click "$BitBtn1"
    title_is "$reset_title" "after Reset"
    until_true '[ "$(dtr_rises)" -gt "$pulses_before" ]' || fail "Reset gave no DTR pulse on the line"
    local low
    low=$(last_dtr_low)
    awk -v low="$low" 'BEGIN { exit !(low >= 0.149) }' || fail "the DTR pulse was ${low} s low, not 150 ms"
    say "Reset: the Reset title, a DTR pulse ${low} s low"

    click "$BitBtn3"
    title_is "$stop_title" "after Stop"
    until_true line_free || fail "the line is still held after Stop: $(holders)"
    [ "$(probe text "$form" "$Edit1" | tr -d '\r')" = 300 ] || fail "Edit1 did not keep the last speed after Stop"
    say "Stop: the Stop title, the line let go, Edit1 keeps 300"

    click "$BitBtn1"
    title_is "$reset_title" "after Reset from Stop"
    until_true line_held || fail "Reset after Stop did not open the line again"
    set_point 120
    speed_is 120 "the board's reports after Reset and Set 120"
    say "Reset after Stop: the line open again, Set 120 answered"

    close_panel
    until_true line_free || fail "the line is still held after Close: $(holders)"
    say "Close: status 0, the line let go"
}

# The shim's log: one line per request that sets a descriptor's modem lines,
# "<s>.<ns> pid=<pid> fd=<fd> dtr=<0|1> rts=<0|1> lines=<hex>". How many times DTR came
# on after being off, and how long before the last time it was last asked to be off (a
# pulse may start from a line already low).
dtr_rises() {
    awk '{ for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
           key = f["pid"] " " f["fd"]
           if (f["dtr"] == 1 && dtr[key] == "0") ++rises
           dtr[key] = f["dtr"] }
         END { print rises + 0 }' "$KORVANE_MODEM_LOG" 2>/dev/null || echo 0
}
last_dtr_low() {
    awk '{ for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
           key = f["pid"] " " f["fd"]
           if (f["dtr"] == 0) down[key] = $1
           if (f["dtr"] == 1 && dtr[key] == "0") low = $1 - down[key]
           dtr[key] = f["dtr"] }
         END { printf "%.3f\n", low }' "$KORVANE_MODEM_LOG"
}

# The window's context menu, from a right-click on Label1 (the menu holds no accelerators,
# and another process cannot read a menu's items under Wine: they are picked with the
# arrow keys, each menu waited for). It opens with nothing selected:
#   Record to CSV... (or Stop recording) | separator | Port >
# and Port's submenu lists the prefix's COM1 to COM10 in order, then "Other port..." and
# "Default (COM1)". COM10 is where Wine puts this machine's own line: never chosen.
open_menu() {
    local x y
    read -r x y < <(probe centre "$form" "$Label1") || fail "no Label1 to right-click"
    xdotool mousemove "$x" "$y" click 3
    probe menus 1 >/dev/null || fail "the right-click opened no menu"
}
choose_port_from_menu() {  # $1: how many entries below COM1
    open_menu
    xdotool key Down Down Right
    probe menus 2 >/dev/null || fail "Port opened no submenu"
    local i
    for ((i = 0; i < $1; ++i)); do xdotool key Down; done
    xdotool key Return
    probe menus 0 >/dev/null || fail "the menu did not close on Return"
}
ini_file() { echo "$prefix/drive_c/users/$(id -un)/AppData/Roaming/korvane/korvane-panel.ini"; }
# The box's OK, as a user answers it: the box has the focus, Return.
box_gone() { ! probe box Korvane 0 >/dev/null 2>&1; }
answer_box() {
    xdotool key --clearmodifiers Return
    until_true box_gone || fail "the box did not go on Return"
}

menus() {
    # A port that is not there: the box at start, with the Windows error. (Under Wine each
    # COM port of the prefix's map is there, even where its link leads nowhere: the open
    # succeeds and the serial calls on it fail. COM200 is in no map.)
    ln -sfn "$board_link" "$ports/com2"
    start_panel --port COM200
    local text
    text=$(probe box Korvane 20 | tr -d '\r') || fail "no error box for a port that is not there"
    [ "$text" = "Unable to open com port (win error code: 2)" ] || fail "the box says \"$text\""
    answer_box
    title_is "$start_title" "after the box of a port that is not there"
    [ "$(probe text "$form" "$Edit1" | tr -d '\r')" = 0 ] || fail "Edit1 is not 0 after the failed open"
    say "--port COM200, a port that is not there: the box \"$text\", answered with Return; the start title stays"

    # The Port menu's COM2 (the board's): opened at once, reset, kept in the INI file.
    choose_port_from_menu 1
    title_is "$reset_title" "after choosing COM2 in the Port menu"
    until_true line_held || fail "choosing COM2 did not open the board's line"
    set_point 210
    speed_is 210 "the board's reports on COM2"
    [ -f "$(ini_file)" ] || fail "no settings file at $(ini_file)"
    grep -q -x 'device=COM2' <(tr -d '\r' <"$(ini_file)") || fail "the settings file holds: $(cat "$(ini_file)")"
    close_panel
    say "Port menu: COM2 opened at once and answered Set 210; $(basename "$(ini_file)") keeps device=COM2"

    # The next start opens COM2 without being told: no box, the board answers.
    start_panel
    until_true line_held || fail "the next start did not open the remembered COM2"
    if probe box Korvane 1 >/dev/null 2>&1; then fail "a box at the start on the remembered COM2"; fi
    say "the next start: COM2 remembered and open, no box"

    # A recording through the menu: "Record to CSV...", the file named in its dialog.
    local csv="$work/recording.csv"
    open_menu
    xdotool key Down Return
    probe menus 0 >/dev/null || fail "the menu did not close on Return"
    local dialog
    dialog=$(probe title 'class=#32770' | tr -d '\r') || fail "\"Record to CSV...\" opened no dialog"
    xdotool type --delay 10 "Z:${csv//\//\\}"
    xdotool key Return
    until_true '[ -s "$csv" ]' || fail "no recording at $csv after the dialog \"$dialog\""
    set_point 90
    speed_is 90 "the board's reports while recording"
    close_panel
    local rows
    rows=$(tr -d '\r' <"$csv")
    [ "$(head -1 <<<"$rows")" = time_s,speed_rpm,set_point_rpm,event ] || fail "the recording begins \"$(head -1 <<<"$rows")\""
    grep -q -E '^[0-9]+\.[0-9]{3},,90,set$' <<<"$rows" || fail "the recording has no row of Set 90"
    grep -q -E '^[0-9]+\.[0-9]{3},90,90,report$' <<<"$rows" || fail "the recording has no report of 90"
    grep -q -E '^[0-9]+\.[0-9]{3},,90,stop$' <<<"$(tail -1 <<<"$rows")" || fail "the recording ends \"$(tail -1 <<<"$rows")\""
    [ "$(grep -c $'\r$' "$csv")" -eq "$(wc -l <"$csv")" ] || fail "the recording's lines do not all end in CRLF"
    say "recording: \"$dialog\" named $(basename "$csv"), $(wc -l <"$csv") rows from the header to the stop row"
}

case $scenario in
link) link ;;
menus) menus ;;
*) fail "no scenario $scenario" ;;
esac
echo "PASS ($scenario)"
