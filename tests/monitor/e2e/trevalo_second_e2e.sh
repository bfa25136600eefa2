#!/bin/bash
# End to end: a second trevalo started while the first runs, under Xvfb and
# icewm in a private mount namespace (tmpfs /dev/shm) with a private
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR. The second shows a box titled
# "Trevalo" (its own window, not the first's, of a message box's size; Qt
# offers no way on X to read the box's text "このアプリは起動済みです。" from
# outside, so SHOT_DIR keeps a screenshot to look at), ends with status 0
# after OK, and leaves the first window where it was and the settings file
# as it was. Once the first has closed, a new start gets the main window.
# With "Ontop" 1, the box must come above the topmost first window.
# Usage: trevalo_second_e2e.sh RUNTIME_DIR [SHOT_DIR]. Exit 77 (skipped)
# without the X tools or a mount namespace.
set -u
runtime=$1 shots=${2:-}
for tool in xdotool xwininfo import; do command -v $tool >/dev/null || exit 77; done
. "$(dirname "$0")/private_x_session.sh"
private_x_session trevalo_second_e2e 150 "$@"
ini="$T/cfg/Halvenor/Trevalo.ini"
printf '[Language]\nLangNo=0\n[Other]\nOntop=0\n' > "$ini"
sleep 2
fail() { echo "FAIL: $*"; cat "$T"/trevalo*.log; exit 1; }
# Where a window is and whether it is shown: "x y width height state".
place() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /^  Width/ {w=$NF} /^  Height/ {h=$NF} /Map State/ {s=$NF} END {print x, y, w, h, s}'; }
# Ends the instance $1 through Alt+F4 on its window $2; its status must be 0.

"$runtime/trevalo" > "$T/trevalo1.log" 2>&1 & first=$!
main=$(trevalo_window Trevalo --pid $first) || fail "no main window"
sleep 1
before=$(place "$main")
cp "$ini" "$T/before.ini"

# The second start: its box, by title, of the second process.
"$runtime/trevalo" > "$T/trevalo2.log" 2>&1 & second=$!
box=$(trevalo_window Trevalo --pid $second) || fail "no message box from the second start"
[ "$box" != "$main" ] || fail "the box is the first window"
read -r _ _ width height _ <<< "$(place "$box")"
[ "$width" -lt 400 ] && [ "$height" -lt 150 ] || fail "the box is $width x $height pixels"
[ -n "$shots" ] && import -window root "$shots/second_start.png"
xdotool windowactivate --sync "$box"; sleep 0.3
xdotool key Return
for _ in $(seq 50); do kill -0 $second 2>/dev/null || break; sleep 0.1; done
kill -0 $second 2>/dev/null && fail "the second start did not end after OK"
wait $second || fail "second start exit status $?"

# The first: still running, its window where it was, the settings untouched.
kill -0 $first 2>/dev/null || fail "the first monitor ended"
[ "$(place "$main")" = "$before" ] || fail "first window moved: $before -> $(place "$main")"
cmp -s "$ini" "$T/before.ini" || fail "settings changed: $(diff "$T/before.ini" "$ini")"
close_monitor $first "$main"

# After the first has closed, a start gets its main window (no box).
"$runtime/trevalo" > "$T/trevalo3.log" 2>&1 & third=$!
main=$(trevalo_window Trevalo --pid $third) || fail "no main window after the first closed"
sleep 1
read -r _ _ width _ _ <<< "$(place "$main")"
[ "$width" -ge 400 ] || fail "a window of $width pixels, not the main window"
close_monitor $third "$main"

# With "Ontop" 1 the first window stays above the others; the second start's
# box must still come above it, not behind it with only a taskbar entry.
printf '[Language]\nLangNo=0\n[Other]\nOntop=1\n' > "$ini"
"$runtime/trevalo" > "$T/trevalo4.log" 2>&1 & fourth=$!
main=$(trevalo_window Trevalo --pid $fourth) || fail "no main window with Ontop"
sleep 1.5  # the first ticks make it topmost
"$runtime/trevalo" > "$T/trevalo5.log" 2>&1 & fifth=$!
box=$(trevalo_window Trevalo --pid $fifth) || fail "no message box from the second start with Ontop"
sleep 0.5
# The topmost flag may have made the first window anew after the first look
# (a slow build's first ticks come late): look again.
main=$(trevalo_window Trevalo --pid $fourth) || fail "main window with Ontop lost"
# _NET_CLIENT_LIST_STACKING lists the windows from the bottom to the top.
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,/ /g')
below=$(printf '%d' "$main") above=$(printf '%d' "$box") order=""
for w in $stacking; do
  [ $((w)) -eq "$below" ] && order="${order}main "
  [ $((w)) -eq "$above" ] && order="${order}box "
done
[ -n "$shots" ] && import -window root "$shots/second_start_ontop.png"
[ "$order" = "main box " ] || fail "the box is not above the topmost window (bottom to top: $order)"
xdotool windowactivate --sync "$box"; sleep 0.3
xdotool key Return
for _ in $(seq 50); do kill -0 $fifth 2>/dev/null || break; sleep 0.1; done
wait $fifth || fail "second start exit status $?"
close_monitor $fourth "$main"
echo "ok: second start refused with its box (above a topmost window too), first untouched, a later start runs"
