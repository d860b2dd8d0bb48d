#!/bin/sh
# Inside xvfb-run: runs a command under openbox, once the window manager has taken the
# screen, and ends openbox afterwards. Exits with the command's status.
set -eu
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# Up to 30 s for openbox to announce itself: a bound on a broken start, not a wait for a time.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ! kill -0 "$wm" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "openbox did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
"$@"
