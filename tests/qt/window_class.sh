#!/bin/sh
# Inside xvfb-run: the window of the program given carries the WM_CLASS that its menu
# entry's StartupWMClass names, so that docks show it under the entry's icon.
# Usage: window_class.sh ENTRY.desktop PROGRAM [ARGS...]
set -eu
entry=$1
shift
class=$(sed -n 's/^StartupWMClass=//p' "$entry")
if [ -z "$class" ]; then
  echo "$entry names no StartupWMClass" >&2
  exit 1
fi
home=$(mktemp -d)  # the user's settings stay out of it
HOME="$home" XDG_CONFIG_HOME="$home/config" QT_QPA_PLATFORM=xcb "$@" >"$home/out" 2>&1 &
program=$!
trap 'kill "$program" 2>/dev/null || true; rm -rf "$home"' EXIT
# Up to 30 s for the window to appear: a bound on a broken start, not a wait for a time.
tries=0
window=""
while [ -z "$window" ]; do
  window=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Contoh Aplikasi Korvane.*/\1/p' | head -n 1)
  if [ -z "$window" ]; then
    if ! kill -0 "$program" 2>/dev/null || [ "$tries" -ge 300 ]; then
      echo "no window appeared:" >&2
      cat "$home/out" >&2
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  fi
done
said=$(xprop -id "$window" WM_CLASS)
echo "$said"
case "$said" in
  *", \"$class\"") exit 0 ;;
esac
echo "StartupWMClass=$class in $entry is not the window's class" >&2
exit 1
