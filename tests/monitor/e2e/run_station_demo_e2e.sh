#!/bin/bash
# End to end: the first run of scripts/run-station on the board simulator,
# under Xvfb and icewm in a private mount namespace, as a user with settings
# of their own (a private XDG_CONFIG_HOME holding a Trevalo.ini) and a Korean
# desktop. The script runs on a copy of the source's scripts and the built
# runtime (so that nothing lands in the real build folder) with --no-build:
# it must say that it uses the demo profile and where; the programs must use
# it (Korean, reception by itself) and leave the user's settings untouched;
# the monitor must stand left of the viewer, both wholly on the screen; and
# the monitor's values must move within ten seconds.
# Usage: run_station_demo_e2e.sh SOURCE_DIR RUNTIME_DIR [SHOT_DIR]
# Exit 77 (skipped) without the X tools or a mount namespace.
set -u
source_dir=$(cd "$1" && pwd) runtime=$(cd "$2" && pwd) shots=${3:-}
for tool in xdotool xwininfo import compare; do command -v $tool >/dev/null || exit 77; done
. "$(dirname "$0")/private_x_session.sh"
screen=1280x800x24
private_x_session run_station_demo_e2e 210 "$@"
fail() { echo "FAIL: $*"; cat "$T/run.log"; exit 1; }

# The locale table of the demo profile.
. "$source_dir/scripts/demo-profile.sh"
for case in ja_JP.UTF-8:0 ja:0 en_US.UTF-8:1 C.UTF-8:1 "":1 zh_TW.UTF-8:2 zh_HK.UTF-8:2 zh_CN.UTF-8:3 \
            zh_SG:3 zh:1 ko_KR.UTF-8:4 de_DE.UTF-8:1; do
  [ "$(language_number "${case%:*}")" = "${case##*:}" ] || fail "locale '${case%:*}' gives $(language_number "${case%:*}")"
done

# A top folder of our own: the scripts and the data of the source, the
# programs of the build, a runtime folder of its own for what they write.
top="$T/top"
mkdir -p "$top/scripts" "$top/build/runtime"
cp "$source_dir/scripts/run-station" "$source_dir/scripts/demo-profile.sh" "$top/scripts/"
ln -s "$source_dir/data" "$top/data"
for f in "$runtime"/*; do [ -f "$f" ] && ln -s "$f" "$top/build/runtime/"; done
cp -r "$runtime/Images" "$top/build/runtime/"
printf '[Language]\nLangNo=0\n[Port]\nNumber=2\n' > "$XDG_CONFIG_HOME/Halvenor/Trevalo.ini"
cp "$XDG_CONFIG_HOME/Halvenor/Trevalo.ini" "$T/user.ini"

LANG=ko_KR.UTF-8 LC_ALL= LC_MESSAGES= "$top/scripts/run-station" --no-build --seconds 40 > "$T/run.log" 2>&1 & run=$!
main=""
for _ in $(seq 150); do
  main=$(xdotool search --onlyvisible --name '^Trevalo$' 2>/dev/null | tail -1)
  viewer=$(xdotool search --onlyvisible --name '^Merisca$' 2>/dev/null | tail -1)
  [ -n "$main" ] && [ -n "$viewer" ] && break
  sleep 0.1
done
[ -n "$main" ] && [ -n "$viewer" ] || fail "the two windows did not appear"
started=$(date +%s.%N)
grep -q "Settings: the demo profile in $top/build/demo/config/Halvenor" "$T/run.log" || fail "the script does not say which profile"
grep -q "language: Korean" "$T/run.log" || fail "the script does not say the language"
grep -q "^LangNo=4" "$top/build/demo/config/Halvenor/Trevalo.ini" || fail "no Korean in the demo profile"

# Both wholly on the screen, frames included, the monitor left of the viewer.
# The outer edges of a window, once the window manager has framed it; fails
# while the window is not (yet) there to be read.
outer() {
  local info frame x y w h fl fr ft fb
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  frame=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null) || return 1
  [[ "$frame" == *=* ]] || return 1
  read -r x y w h <<< "$(awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}' <<< "$info")"
  read -r fl fr ft fb <<< "$(sed 's/.*= //; s/,//g' <<< "$frame")"
  echo $((x - fl)) $((y - ft)) $((x + w + fr)) $((y + h + fb))
}
# The visible window of that name, found again each time: the monitor may
# replace its window once more (a flag change) after it first appears.
# Up to 30 s: on a loaded machine the window manager may frame late.
placed() {
  local id edges
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
    if [ -n "$id" ] && edges=$(outer "$id"); then echo "$edges"; return 0; fi
    sleep 0.1
  done
  return 1
}
sleep 1
# What the server knows of the windows of that name, for a failure message.
windows_of() {
  local id
  for id in $(xdotool search --name "$1" 2>/dev/null); do
    echo "window $id: $(xwininfo -id "$id" 2>&1 | grep -E 'Map State|Absolute upper-left' | tr -s ' \n' ' ')"
  done
}
edges=$(placed '^Trevalo$') || fail "the monitor's window cannot be read: $(windows_of '^Trevalo$')"
read -r ml mt mr mb <<< "$edges"
edges=$(placed '^Merisca$') || fail "the viewer's window cannot be read"
read -r vl vt vr vb <<< "$edges"
main=$(xdotool search --onlyvisible --name '^Trevalo$' 2>/dev/null | tail -1)  # the window as it is now
echo "monitor $ml,$mt-$mr,$mb viewer $vl,$vt-$vr,$vb"
for edge in $ml $mt $vl $vt; do [ "$edge" -ge 0 ] || fail "a window starts off the screen"; done
[ "$mr" -le 1280 ] && [ "$vr" -le 1280 ] && [ "$mb" -le 800 ] && [ "$vb" -le 800 ] || fail "a window ends off the screen"
[ "$mr" -le "$vl" ] || fail "the monitor is not left of the viewer"

# Moving values within ten seconds of the windows' appearance.
wait_until() { while awk -v now="$(date +%s.%N)" -v end="$started" -v s="$1" 'BEGIN { exit !(now < end + s) }'; do sleep 0.1; done; }
wait_until 7; import -window "$main" "$T/a.png"
wait_until 9.5; import -window "$main" "$T/b.png"
[ -n "$shots" ] && import -window root "$shots/run_station_demo.png"
changed=$(compare -metric AE "$T/a.png" "$T/b.png" null: 2>&1 | cut -d' ' -f1)
[ "${changed%.*}" -gt 50 ] 2>/dev/null || fail "the monitor's values did not move ($changed pixels changed)"

kill -TERM $run 2>/dev/null; wait $run
cmp -s "$XDG_CONFIG_HOME/Halvenor/Trevalo.ini" "$T/user.ini" || fail "the user's settings changed"
[ -e "$XDG_CONFIG_HOME/Halvenor/ports" ] && fail "a port entry in the user's settings"
[ -e "$XDG_CONFIG_HOME/Halvenor/Merisca.ini" ] && fail "a viewer profile in the user's settings"
echo "ok: demo profile in Korean, windows side by side, $changed pixels changed in 2.5 s"
