# Sourced by the test scripts that run a real window manager on an X server of their own.

# Starts window manager $1 (openbox, xfwm4 or mutter) in the background on $DISPLAY, its
# output to $2; $! is then its process. Returns 2 for a window manager it does not know.
start_window_manager() {
  case $1 in
  openbox) openbox --sm-disable >"$2" 2>&1 & ;;
  xfwm4) dbus-run-session -- xfwm4 --compositor=off --sm-client-disable >"$2" 2>&1 & ;;
  mutter) dbus-run-session -- mutter --x11 --replace --sm-disable >"$2" 2>&1 & ;;
  *) return 2 ;;
  esac
}

# True once a window manager has taken the screen.
window_manager_up() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
