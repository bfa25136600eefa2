#!/bin/bash
# End to end: the real trevalo under Xvfb and icewm (a window manager with a
# tray), driven with xdotool through its keys, menus and dialogs, in a
# private mount namespace (tmpfs /dev/shm) with a private XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR. F2 twice, F8 and Korean with OK, F9 and the Mercalli scale
# with Save, minimise and a double click on the tray icon, Ctrl+Alt+V and
# Ctrl+Alt+S with their boxes, Esc (still open), Alt+F4 (closed, settings
# saved). Usage: trevalo_dialogs_e2e.sh RUNTIME_DIR
# [SHOT_DIR]. Exit 77 (skipped) without the X tools or a mount namespace.
set -u
runtime=$1 shots=${2:-}
for tool in xdotool import; do command -v $tool >/dev/null || exit 77; done
. "$(dirname "$0")/private_x_session.sh"
screen=1280x1024x24
private_x_session trevalo_dialogs_e2e 120 "$@"
printf '[Language]\nLangNo=0\n[Other]\nOntop=0\n' > "$T/cfg/Halvenor/Trevalo.ini"
sleep 2
"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
fail() { echo "FAIL: $*"; cat "$T/trevalo.log"; exit 1; }
shot() { [ -n "$shots" ] && import -window root "$shots/$1.png"; }
window() { trevalo_window "$@"; }
main=$(window Trevalo) || fail "no main window"
sleep 1
xdotool windowactivate --sync "$main"; sleep 0.5

# F2 twice: frameless and back.
xdotool key F2; sleep 1
main=$(window Trevalo) || { shot f2; for w in $(xdotool search --name "^Trevalo$"); do xprop -id $w WM_STATE _NET_WM_STATE | tr '\n' ' '; xwininfo -id $w | grep -E "Map State|Absolute upper-left X"; done; fail "window lost after F2"; }
xdotool windowactivate --sync "$main"; xdotool key F2; sleep 1
main=$(window Trevalo) || fail "window lost after the second F2"
xdotool windowactivate --sync "$main"; sleep 0.3

# F8: the language dialog; the list's last entry is Korean; OK.
xdotool key F8
lang=$(window '言語選択  \(Language\)') || { shot nolang; xdotool search --onlyvisible --name . getwindowname %@; fail "no language dialog"; }
sleep 0.3
xdotool mousemove --window "$lang" 250 37 click 1; sleep 0.5
xdotool key End Return; sleep 0.5
title=$(xdotool getwindowname "$lang")
[ "$title" = "언어 선택  (Language)" ] || fail "language dialog not retitled: $title"
shot language_kor
xdotool key Tab Tab Tab; sleep 0.2
xdotool windowactivate --sync "$lang"; xdotool key Return; sleep 1
xdotool search --onlyvisible --name '^언어 선택' >/dev/null 2>&1 && fail "language dialog still open"
shot main_kor

# F9: the settings dialog in Korean; the Mercalli text switches the scale; Save.
main=$(window Trevalo) || fail "main window gone"
xdotool windowactivate --sync "$main"; xdotool key F9
set=$(window '설정') || fail "no settings dialog"
sleep 0.5
shot settings_kor
xdotool mousemove --window "$set" 320 265 click 1; sleep 0.3  # on the Mercalli label (300,259 170x14)
xdotool windowactivate --sync "$set"; xdotool key Return; sleep 1
xdotool search --onlyvisible --name '^설정$' >/dev/null 2>&1 && fail "settings dialog still open"

# Minimise: the window goes into the tray; a double click on the icon brings it back.
main=$(window Trevalo) || fail "main window gone"
xdotool windowminimize --sync "$main"; sleep 1
xdotool search --onlyvisible --name '^Trevalo$' >/dev/null 2>&1 && fail "minimised window still visible"
tray=$(tray_icon_window)
[ -n "$tray" ] || fail "no tray icon window"
xdotool mousemove --window "$tray" 5 5; sleep 0.2; xdotool click --repeat 2 --delay 80 1; sleep 1.5
main=$(window Trevalo) || fail "double click on the tray icon did not show the window"
shot restored

# Minimised again: the tray menu's "メインウインドウを表示" shows it.
xdotool windowminimize --sync "$main"; sleep 1
xdotool search --onlyvisible --name '^Trevalo$' >/dev/null 2>&1 && fail "minimised window still visible"
xdotool mousemove --window "$tray" 5 5 click 3; sleep 0.7
shot tray_menu
xdotool key Down Return; sleep 1.5
main=$(window Trevalo) || fail "the tray menu did not show the window"

# The context menu (Korean now): from the bottom, the about item, "창 닫기"
# and "설정", which opens the settings dialog; Esc cancels it.
xdotool windowactivate --sync "$main"
xdotool mousemove --window "$main" 60 20 click 3; sleep 0.5
shot context_menu
xdotool key Up Up Up Return
set=$(window '설정') || fail "the context menu did not open the settings dialog"
xdotool key Escape; sleep 0.5
xdotool search --onlyvisible --name '^설정$' >/dev/null 2>&1 && fail "Esc did not cancel the settings dialog"

# Ctrl+Alt+V: the first preset, announced in a box; Ctrl+Alt+S reports it.
boxes() { xdotool search --onlyvisible --name '^Trevalo$' 2>/dev/null | wc -l; }
for combo in ctrl+alt+v ctrl+alt+s; do
  xdotool windowactivate --sync "$main"; xdotool key $combo
  for _ in $(seq 30); do [ "$(boxes)" -ge 2 ] && break; sleep 0.1; done
  [ "$(boxes)" -ge 2 ] || fail "no message box after $combo"
  shot "box_$combo"
  xdotool key Return; sleep 0.5
  [ "$(boxes)" -eq 1 ] || fail "message box after $combo not closed"
done
xdotool windowactivate --sync "$main"; xdotool key ctrl+v; sleep 0.5
[ "$(boxes)" -eq 1 ] || fail "Ctrl+V alone opened a box"

# Esc: still open. Alt+F4: closed, with the settings of the run saved.
xdotool windowactivate --sync "$main"; xdotool key Escape; sleep 1
kill -0 $trv 2>/dev/null || fail "Esc closed the monitor"
window Trevalo >/dev/null || fail "Esc hid the window"
xdotool windowactivate --sync "$main"; xdotool key alt+F4
for _ in $(seq 50); do kill -0 $trv 2>/dev/null || break; sleep 0.1; done
kill -0 $trv 2>/dev/null && fail "Alt+F4 did not close the monitor"
wait $trv; rc=$?
[ $rc -eq 0 ] || fail "trevalo exit status $rc"
ini="$T/cfg/Halvenor/Trevalo.ini"
grep -q '^LangNo=4' "$ini" || fail "language not saved: $(cat "$ini")"
grep -q '^SiSel=1' "$ini" || fail "scale not saved: $(cat "$ini")"
grep -q '^View=0' "$ini" || fail "frame state not saved"
grep -q '^waveRecStaPgv=13' "$ini" || fail "trigger preset not saved: $(cat "$ini")"
echo "ok: keys, both dialogs, tray and close"
