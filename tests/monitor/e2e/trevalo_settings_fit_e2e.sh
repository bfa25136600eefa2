#!/bin/bash
# End to end: the settings dialog fits a small screen. The real trevalo under
# Xvfb and icewm on a screen of SCREEN (1280x800x24, 1366x768x24), in a
# private mount namespace with a private XDG_CONFIG_HOME, its main window in
# the lower right corner and then at the top of the screen: F9 opens the
# dialog in Japanese and in English; it must be near its nominal size
# (485 x 489 logical pixels) and wholly on the screen, frame and title bar
# included. With SCALE (Qt's scale factor, 2 for a desktop scaled by two)
# the screen's device pixels are SCALE times the logical ones that the
# saved place and the nominal size are in.
# Usage: trevalo_settings_fit_e2e.sh RUNTIME_DIR SCREEN [SCALE [SHOT_DIR]].
# Exit 77 (skipped) without the X tools or a mount namespace.
set -u
runtime=$1 screen=$2 scale=${3:-1} shots=${4:-}
[ "$scale" = 1 ] || export QT_SCALE_FACTOR=$scale QT_AUTO_SCREEN_SCALE_FACTOR=0
for tool in xdotool xwininfo xprop; do command -v $tool >/dev/null || exit 77; done
. "$(dirname "$0")/private_x_session.sh"
private_x_session trevalo_settings_fit_e2e 190 "$@"
ini="$T/cfg/Halvenor/Trevalo.ini"
read -r W H <<< "$(echo "$screen" | awk -Fx '{print $1, $2}')"
# Logical pixels to device pixels, rounded.
dev() { awk -v v="$1" -v s="$scale" 'BEGIN { printf "%d", v * s + (v < 0 ? -0.5 : 0.5) }'; }
# The screen in logical pixels, where the monitor's place is saved.
LW=$(awk -v v="$W" -v s="$scale" 'BEGIN { printf "%d", v / s }')
LH=$(awk -v v="$H" -v s="$scale" 'BEGIN { printf "%d", v / s }')
sleep 2
fail() { echo "FAIL: $*"; cat "$T"/trevalo.log; exit 1; }

for place in corner top; do
for lang in 0:設定 1:Setting; do
  n=${lang%%:*} title=${lang#*:}
  if [ $place = corner ]; then left=$((LW - 430)) top=$((LH - 260)); else left=$((LW / 2 - 211)) top=0; fi
  printf '[Language]\nLangNo=%s\n[Other]\nOntop=1\n[WinPos]\nleft=%s\ntop=%s\nright=%s\nbottom=%s\n' \
    "$n" $left $top $((left + 422)) $((top + 248)) > "$ini"
  "$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
  main=$(trevalo_window Trevalo --pid $trv) || fail "no main window"
  sleep 1
  xdotool windowactivate --sync "$main"; xdotool key F9
  set=$(trevalo_window "$title" --pid $trv) || fail "no settings dialog ($title)"
  sleep 0.7
  [ -n "$shots" ] && import -window root "$shots/settings_fit_${screen%x24}_${scale}_${place}_$n.png"
  read -r x y w h <<< "$(xwininfo -id "$set" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}')"
  read -r fl fr ft fb <<< "$(xprop -id "$set" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  echo "$title on $screen (scale $scale), monitor at the $place: client $w x $h at $x,$y, frame $fl $fr $ft $fb"
  [ "$w" -ge "$(dev 460)" ] && [ "$w" -le "$(dev 510)" ] && [ "$h" -ge "$(dev 464)" ] && [ "$h" -le "$(dev 514)" ] ||
    fail "$title is $w x $h device pixels"
  [ $((x - fl)) -ge 0 ] && [ $((y - ft)) -ge 0 ] || fail "$title starts off the screen at $((x - fl)),$((y - ft))"
  [ $((x + w + fr)) -le "$W" ] && [ $((y + h + fb)) -le "$H" ] || fail "$title ends off the screen at $((x + w + fr)),$((y + h + fb))"
  xdotool windowactivate --sync "$set"; xdotool key Escape; sleep 0.5
  xdotool windowactivate --sync "$main"; xdotool key alt+F4
  for _ in $(seq 50); do kill -0 $trv 2>/dev/null || break; sleep 0.1; done
  wait $trv || fail "trevalo exit status $?"
done
done
echo "ok: the settings dialog fits $screen (scale $scale) in both variants, below and above the monitor"
