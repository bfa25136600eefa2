#!/bin/bash
# End to end: F2 sent to the window as a synthetic key event with "Ontop" 1
# (xdotool key --window sends it with XSendEvent, no time stamp, when the
# window does not have the focus; another window, xmessage, holds it). The
# real trevalo under Xvfb and icewm, in a private mount namespace with a
# private XDG_CONFIG_HOME: three times frame off and on again, each F2 sent
# to the window as it is then, and after each the window must be visible
# again; F2 sent while the window has the focus (pressed through the
# server, released by a sent event); then three F2s with the window manager
# paused around each, a
# window withdrawn behind the monitor's back brought back by the tray icon,
# one hidden in the tray brought back by a sent F2; then the monitor is closed and started again under the same window
# manager, and its window must appear.
# Usage: trevalo_sent_f2_e2e.sh RUNTIME_DIR. Exit 77 (skipped) without the X
# tools or a mount namespace.
set -u
runtime=$1
for tool in xdotool xmessage xprop xwininfo; do command -v $tool >/dev/null || exit 77; done
. "$(dirname "$0")/private_x_session.sh"
private_x_session trevalo_sent_f2_e2e 150 "$@"
ini="$T/cfg/Halvenor/Trevalo.ini"
printf '[Language]\nLangNo=1\n[Other]\nOntop=1\n[WinPos]\nleft=300\ntop=200\nright=722\nbottom=448\n' > "$ini"
sleep 2
fail() { echo "FAIL: $*"; cat "$T"/trevalo.log; exit 1; }

xmessage -geometry +0+0 "the focus" & pids="$pids $!"
other=$(trevalo_window xmessage) || fail "no xmessage window"
"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
main=$(trevalo_window Trevalo --pid $trv) || fail "no main window"
sleep 1.5  # the first ticks make the window topmost, a flag change
main=$(trevalo_window Trevalo --pid $trv) || fail "main window lost after start"
for try in 1 2 3; do
  for state in frameless framed; do
    xdotool windowactivate --sync "$other" 2>/dev/null; sleep 0.2
    [ "$(xdotool getwindowfocus)" != "$main" ] || fail "the monitor has the focus: the key would not be synthetic"
    xdotool key --window "$main" F2
    sleep 1
    main=$(trevalo_window Trevalo --pid $trv) || fail "window lost at the sent F2 of try $try ($state)"
    sleep 0.5
    main=$(trevalo_window Trevalo --pid $trv) || fail "window unmapped after the sent F2 of try $try ($state)"
  done
done

# F2 sent to the window while it has the focus, alone and three at once:
# xdotool then presses the key through the X server (XTEST) and releases it
# by a sent event when the window has lost the focus meanwhile, which leaves
# F2 held down in the server, repeating. The window must stay mapped (not
# toggle its frame on every repeat) and F2 must be up again afterwards.
# Sampled ten times over two seconds: a toggling window is unmapped in some.
stays_mapped() {
  local k st
  for k in $(seq 10); do
    st=$(xwininfo -id "$main" 2>/dev/null | awk '/Map State/ {print $3}')
    [ "$st" = IsViewable ] || return 1
    sleep 0.2
  done
}
for keys in F2 "F2 F2 F2" F2; do
  xdotool windowactivate --sync "$main" 2>/dev/null; sleep 0.3
  xdotool key --window "$main" $keys
  sleep 1.5
  main=$(trevalo_window Trevalo --pid $trv) || fail "window lost at F2 ($keys) sent with the focus"
  stays_mapped || fail "window unmapped again and again after F2 ($keys) sent with the focus"
done

# A slow window manager: icewm paused for 0.7 s around each sent F2, so that
# it handles the withdraw of the window as it was only after the monitor
# has asked to map it again. The window must come back framed as a normal
# window (WM_STATE Normal) and on top, not stay withdrawn while the
# monitor takes it for shown.
for try in 1 2 3; do
  xdotool windowactivate --sync "$other" 2>/dev/null; sleep 0.2
  kill -STOP "$wm_pid"
  xdotool key --window "$main" F2
  sleep 0.7
  kill -CONT "$wm_pid"
  sleep 1.5
  main=$(trevalo_window Trevalo --pid $trv) || fail "window lost at the sent F2 of try $try with a slow window manager"
  xprop -id "$main" WM_STATE | grep -q 'window state: Normal' ||
    fail "window not in the normal state after the sent F2 of try $try with a slow window manager"
  xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE ||
    fail "window no longer on top after the sent F2 of try $try with a slow window manager"
done

# Withdrawn behind the monitor's back (it still takes it for shown, the tray
# for not hidden): a double click on the tray icon brings it back.
xdotool windowunmap --sync "$main"; sleep 0.5
xwininfo -id "$main" | grep -q 'IsUnMapped' || fail "the window is still mapped"
tray=$(tray_icon_window)
[ -n "$tray" ] || fail "no tray icon window"
xdotool mousemove --window "$tray" 5 5; sleep 0.2; xdotool click --repeat 2 --delay 80 1; sleep 1.5
xwininfo -id "$main" | grep -q 'IsViewable' || fail "a double click on the tray icon did not bring back the withdrawn window"

# Hidden into the tray: a sent F2 brings it back as well.
xdotool windowminimize --sync "$main"; sleep 1
xwininfo -id "$main" | grep -q 'IsViewable' && fail "the minimised window is still visible"
xdotool key --window "$main" F2; sleep 1.5
xwininfo -id "$main" | grep -q 'IsViewable' || fail "a sent F2 did not bring back the window hidden in the tray"
close_monitor $trv "$main"
grep -q '^left=' "$ini" || fail "no saved place"

"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
main=$(trevalo_window Trevalo --pid $trv) || fail "the next start's window did not appear"
sleep 1.5
main=$(trevalo_window Trevalo --pid $trv) || fail "the next start's window vanished"
stays_mapped || fail "the next start's window unmapped again and again"
close_monitor $trv "$main"
echo "ok: sent F2s with Ontop 1, also under a slow window manager, kept the window; the tray icon and F2 brought it back; the next start showed it"
