#!/bin/bash
# End to end: the saved window position does not walk. The real trevalo under
# Xvfb and icewm with "Ontop" 1 (the window's flags change once it is shown),
# in a private mount namespace with a private XDG_CONFIG_HOME: ten starts and
# closes without touching the window, then ten pairs of F2 (frame off and on
# again) in one run, must each leave "WinPos" exactly as it was stored.
# Usage: trevalo_placement_e2e.sh RUNTIME_DIR. Exit 77 (skipped) without the
# X tools or a mount namespace.
set -u
runtime=$1
command -v xdotool >/dev/null || exit 77
. "$(dirname "$0")/private_x_session.sh"
private_x_session trevalo_placement_e2e 170 "$@"
ini="$T/cfg/Halvenor/Trevalo.ini"
printf '[Language]\nLangNo=1\n[Other]\nOntop=1\n[WinPos]\nleft=300\ntop=200\nright=722\nbottom=448\n' > "$ini"
sleep 2
fail() { echo "FAIL: $*"; cat "$T"/trevalo.log; exit 1; }
winpos() { awk -F= '/^\[/ { s = $0 } s == "[WinPos]" { v[$1] = $2 } END { print v["left"], v["top"], v["right"], v["bottom"] }' "$ini"; }
expected="300 200 722 448"

for run in $(seq 10); do
  "$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
  main=$(trevalo_window Trevalo --pid $trv) || fail "no main window in start $run"
  sleep 1.5  # the first ticks make the window topmost, a flag change
  main=$(trevalo_window Trevalo --pid $trv) || fail "main window lost in start $run"
  close_monitor $trv "$main"
  [ "$(winpos)" = "$expected" ] || fail "start $run saved $(winpos), not $expected"
done

"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
main=$(trevalo_window Trevalo --pid $trv) || fail "no main window"
sleep 1.5
for pair in $(seq 10); do
  for _ in 1 2; do
    xdotool windowactivate --sync "$main" 2>/dev/null; xdotool key F2; sleep 0.6
    main=$(trevalo_window Trevalo --pid $trv) || fail "window lost at F2 pair $pair"
  done
done
close_monitor $trv "$main"
[ "$(winpos)" = "$expected" ] || fail "ten F2 pairs saved $(winpos), not $expected"
echo "ok: ten starts and ten F2 pairs kept $expected"
