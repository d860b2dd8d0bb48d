#!/bin/sh
# Inside under_weston.sh: the program started as a Wayland session starts it, with nothing
# that names a platform (no QT_QPA_PLATFORM, no DISPLAY), opens its window on Wayland of
# its own accord: the client's protocol log shows the window's title set on its toplevel.
# Usage: native_wayland.sh PROGRAM [ARGS...]
set -eu
home=$(mktemp -d)  # the user's settings stay out of it
unset QT_QPA_PLATFORM DISPLAY
HOME="$home" XDG_CONFIG_HOME="$home/config" WAYLAND_DEBUG=client "$@" >"$home/out" 2>&1 &
program=$!
trap 'kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; rm -rf "$home"' EXIT
# Up to 30 s for the window: a bound on a broken start, not a wait for a time.
tries=0
until grep -q 'xdg_toplevel@[0-9]*\.set_title("Contoh Aplikasi Korvane' "$home/out"; do
  if ! kill -0 "$program" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "no window on Wayland; the program said:" >&2
    grep -v '^\[' "$home/out" | tail -n 20 >&2  # its own words, without the protocol log
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
grep -m 1 -o 'set_title(.*)' "$home/out"
