#!/bin/sh
# Inside xvfb-run: runs a command under a window manager (openbox, xfwm4 or mutter), once
# it has taken the screen, and ends the window manager afterwards. Exits with the
# command's status.
#   with_window_manager.sh WINDOW-MANAGER COMMAND [ARG...]
set -eu
wm=$1
shift
case $wm in
openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 & ;;
mutter) dbus-run-session -- mutter --x11 --replace --sm-disable >/dev/null 2>&1 & ;;
*) echo "no such window manager: $wm" >&2; exit 2 ;;
esac
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
# Up to 30 s for it to announce itself: a bound on a broken start, not a wait for a time.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "$wm did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
"$@"
