#!/usr/bin/env bash
# Inside xvfb-run: runs a command under a window manager (openbox, xfwm4 or mutter), once
# it has taken the screen, and ends the window manager afterwards with all it started.
# Exits with the command's status, or 1 if the window manager's processes would not end.
#   with_window_manager.sh WINDOW-MANAGER COMMAND [ARG...]
set -eu
. "$(dirname "$0")/../support/window_manager.sh"
wm=$1
shift
start_window_manager "$wm" /dev/null || { echo "no such window manager: $wm" >&2; exit 2; }
pid=$!
finish() {
  status=$?
  stop_window_manager "$pid" || status=1
  exit "$status"
}
trap finish EXIT
# Up to 30 s for it to announce itself: a bound on a broken start, not a wait for a time.
tries=0
until window_manager_up; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "$wm did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
"$@"
