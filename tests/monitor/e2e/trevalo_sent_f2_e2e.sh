#!/bin/bash
# End to end: F2 sent to the window as a synthetic key event with "Ontop" 1
# (xdotool key --window sends it with XSendEvent, no time stamp, when the
# window does not have the focus; another window, xmessage, holds it). The
# real trevalo under Xvfb and icewm, in a private mount namespace with a
# private XDG_CONFIG_HOME: three times frame off and on again, each F2 sent
# to the window as it is then, and after each the window must be visible
# again; then the monitor is closed and started again under the same window
# manager, and its window must appear.
# Usage: trevalo_sent_f2_e2e.sh RUNTIME_DIR. Exit 77 (skipped) without the X
# tools or a mount namespace.
set -u
runtime=$1
for tool in xdotool xmessage; do command -v $tool >/dev/null || exit 77; done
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
close_monitor $trv "$main"

"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
main=$(trevalo_window Trevalo --pid $trv) || fail "the next start's window did not appear"
sleep 1.5
main=$(trevalo_window Trevalo --pid $trv) || fail "the next start's window vanished"
close_monitor $trv "$main"
echo "ok: three sent F2 pairs with Ontop 1 kept the window, and the next start showed it"
