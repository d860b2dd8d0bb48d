# Sourced by the bash scripts that run a real window manager on an X server of their own.

# Waits up to 10 s for a condition (a shell command) to hold.
until_true() {
  for _ in $(seq 200); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# Starts an X server of screen size $1 (WIDTHxHEIGHT) with its log and display number in
# folder $2, and sets DISPLAY to it; $xvfb is then its process. The server picks a free
# display itself, so that tests can run side by side.
start_xvfb() {
  xvfb_display_file="$2/display"
  exec 3>"$xvfb_display_file"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset >"$2/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  until_true '[ -s "$xvfb_display_file" ]' || return 1
  export DISPLAY=:$(head -1 "$xvfb_display_file")
}

# Starts window manager $1 (openbox, xfwm4 or mutter) in the background on $DISPLAY, its
# output to $2; $! is then its process. Returns 2 for a window manager it does not know.
# It runs in a session of its own, and so does all that it starts: its session bus and
# the services the bus starts (the accessibility bus, xfconfd). stop_window_manager ends
# them all; ending the first process alone leaves the bus running.
start_window_manager() {
  case $1 in
  openbox) setsid openbox --sm-disable >"$2" 2>&1 & ;;
  xfwm4) setsid dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >"$2" 2>&1 & ;;
  mutter) setsid dbus-run-session -- mutter --x11 --replace --sm-disable >"$2" 2>&1 & ;;
  *) return 2 ;;
  esac
}

# True once a window manager has taken the screen.
window_manager_up() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Ends the window manager that start_window_manager started as process $1, with every
# process of its session: SIGTERM, then SIGKILL for what is still there after 5 s. Fails,
# naming them, if any are there after that.
stop_window_manager() {
  local group=$1 tries=0
  kill -TERM -- "-$group" 2>/dev/null || true
  # kill -0 finds any process left in the group, the first one too while it is a zombie:
  # that one is ours to collect, and never waited for while it still runs.
  while :; do
    if [ "$(sed 's/.*) //; s/ .*//' "/proc/$group/stat" 2>/dev/null)" = Z ]; then
      wait "$group" 2>/dev/null || true
    fi
    kill -0 -- "-$group" 2>/dev/null || break
    tries=$((tries + 1))
    [ "$tries" -eq 100 ] && kill -KILL -- "-$group" 2>/dev/null
    if [ "$tries" -ge 150 ]; then
      echo "the window manager's processes did not end:" >&2
      ps -o pid=,args= -s "$group" >&2 || true
      return 1
    fi
    sleep 0.05
  done
  wait "$group" 2>/dev/null || true
}
