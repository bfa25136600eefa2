# Sourced by the scripts that run the real trevalo on a desktop of their own:
# the end-to-end test and the CPU measurement. Sets up, in a private mount
# namespace (a tmpfs on /dev/shm, so the real shared block is never
# touched), a temporary folder T with cfg/Halvenor (XDG_CONFIG_HOME), run
# (XDG_RUNTIME_DIR) and work (the working folder, with runtime's Images/),
# then Xvfb (a screen of $screen, default 1024x768x24, on a display it finds
# free) and icewm on DISPLAY,
# with the test desktop's own icewm configuration (tests/support/icewm, copied
# to T/icewm as ICEWM_PRIVCFG): no key binding of the user's or the system's
# icewm takes a key from the program under test.
# Everything started is in $pids (icewm's pid also in $wm_pid), killed at exit, and T is removed.
#   runtime=RUNTIME_DIR; . private_x_session.sh; private_x_session NAME DISPLAY_BASE "$@"
# (DISPLAY_BASE is no longer used: Xvfb chooses the display.)
# Needs root for the namespace: exit 77 (skipped) otherwise or without the X
# tools; the caller checks its own further tools first.
icewm_config=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../support/icewm" && pwd)
private_x_session() {
  local name=$1 base=$2
  shift 2
  for tool in Xvfb icewm unshare; do command -v $tool >/dev/null || exit 77; done
  if [ "${TRV_PRIVATE_SESSION:-}" != 1 ]; then
    TRV_PRIVATE_SESSION=1 unshare -m "$0" "$@"
    exit $?
  fi
  mount -t tmpfs tmpfs /dev/shm || exit 77
  T=$(mktemp -d "/tmp/${name}_XXXXXX")
  pids=""
  trap 'kill $pids 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
  mkdir -p "$T/cfg/Halvenor" "$T/run" "$T/work"; chmod 700 "$T/run"
  cp -r "$icewm_config" "$T/icewm"
  export XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run
  cp -r "$runtime/Images" "$T/work/"
  # Xvfb picks a free display itself and writes its number to fd 9: a number
  # derived from the pid collided when two tests ran at once, and the second
  # then drew on the first one's server and lost it when that test ended.
  Xvfb -displayfd 9 -nolisten tcp -screen 0 "${screen:-1024x768x24}" 9>"$T/display" >/dev/null 2>&1 & pids="$!"
  local number=""
  for _ in $(seq 100); do
    number=$(head -1 "$T/display" 2>/dev/null)
    [ -n "$number" ] && break
    sleep 0.1
  done
  [ -n "$number" ] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=:$number
  ICEWM_PRIVCFG=$T/icewm icewm >/dev/null 2>&1 & wm_pid=$!; pids="$pids $wm_pid"
  # The window manager must own the screen before the test's first window.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  cd "$T/work" || exit 1
}

# The last visible top-level window whose title is $1 (a pattern for
# xdotool --name; further conditions of xdotool search may follow, all of
# which must hold), within five seconds: its id on standard output.
trevalo_window() {
  local title=$1
  shift
  for _ in $(seq 50); do
    w=$(xdotool search --all --onlyvisible "$@" --name "^$title\$" 2>/dev/null | tail -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# Closes the monitor of pid $1 through its window $2 with Alt+F4, as a user
# would, and waits for its exit: it must end within fifteen seconds (a
# loaded test machine; it takes well under one alone) with status 0 (else
# the caller's `fail`).
close_monitor() {
  xdotool windowactivate --sync "$2" 2>/dev/null; xdotool key alt+F4
  for _ in $(seq 150); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && fail "Alt+F4 did not close the monitor"
  wait "$1" || fail "trevalo exit status $?"
}

# The monitor's tray icon window (a small window of class trevalo): its id on
# standard output, nothing when there is none.
tray_icon_window() {
  xdotool search --classname 'trevalo' 2>/dev/null | while read -r w; do
    g=$(xdotool getwindowgeometry "$w" 2>/dev/null | awk '/Geometry/ {print $2}')
    [ "$g" != "" ] && [ "${g%x*}" -le 64 ] && [ "${g#*x}" -le 64 ] && [ "${g%x*}" -gt 1 ] && echo "$w"
  done | head -1
}
