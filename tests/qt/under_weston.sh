#!/bin/sh
# Runs a command as a client of a headless weston of its own: a private runtime folder and
# socket, the compositor ended afterwards. Exits with the command's status.
set -eu
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
weston --backend=headless-backend.so --socket=korvane-wayland --idle-time=0 --no-config \
  >"$runtime/weston.log" 2>&1 &
weston=$!
cleanup() { kill "$weston" 2>/dev/null || true; wait "$weston" 2>/dev/null || true; rm -rf "$runtime"; }
trap cleanup EXIT
# Up to 30 s for the socket: a bound on a broken start, not a wait for a time.
tries=0
until [ -S "$runtime/korvane-wayland" ]; do
  if ! kill -0 "$weston" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "weston did not start:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
unset DISPLAY
WAYLAND_DISPLAY=korvane-wayland QT_QPA_PLATFORM=wayland "$@"
