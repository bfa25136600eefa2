#!/usr/bin/env bash
# The Debian package, tested without installing it: builds the .deb from a
# built tree, checks its declared dependencies and its files, unpacks it into
# a temporary folder with dpkg-deb -x, and runs the unpacked service through
# the unpacked launcher on the unpacked simulator for a few seconds, with a
# private home, settings, lock folder and shared block.
# Usage: test-package.sh BUILD_DIR
set -euo pipefail
build=$(readlink -f "$1")
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(ls "$tmp"/pkg/*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc\\+\\+6 libasound2 libsndfile1 libqt6core6; do
  grep -Eq "(^|, )$lib(t64)? " <<<"$depends" || fail "no dependency on $lib"
done

contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/trevalo-station ./usr/bin/trevalo-launch ./usr/share/trevalo/Sounds/SiAlert/01.wav \
         ./usr/share/trevalo/Sounds/SiNotice/mmi_09.wav ./usr/lib/systemd/user/trevalo-station.service \
         ./usr/share/doc/trevalo/README.md; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
if [ -x "$build/runtime/merisca" ]; then
  for f in ./usr/bin/merisca ./usr/share/applications/merisca.desktop ./usr/share/icons/hicolor/128x128/apps/merisca.png; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
  done
fi
if [ -x "$build/runtime/trevalo" ]; then
  for f in ./usr/bin/trevalo ./usr/share/applications/trevalo.desktop ./usr/share/icons/hicolor/128x128/apps/trevalo.png; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
  done
fi

root=$tmp/root
dpkg-deb -x "$deb" "$root"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
unset XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Halvenor" "$XDG_RUNTIME_DIR"
# Record from the first frame on, so a few seconds give an accelerogram.
printf '[WaveRec]\nwaveRecStaSi=-30\n' >"$XDG_CONFIG_HOME/Halvenor/Trevalo.ini"

# The whole help first: grep -q would leave at the first match, and the
# service's next line would then die of SIGPIPE, which pipefail counts.
help=$("$root/usr/bin/trevalo-station" --help) || fail "trevalo-station --help"
grep -q -- '--data-dir' <<<"$help" || fail "trevalo-station --help"
port=$((40 + $$ % 20))
"$root/usr/bin/trevalo-boardsim" --port "$port" >"$tmp/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q /dev/ "$tmp/sim.out" && break; sleep 0.1; done
"$root/usr/bin/trevalo-launch" trevalo-station --port "COM$port" --block-name "/trv_package_test_$$" \
  --start-time "2026-12-16 12:00:57.500" >"$tmp/station.out" 2>&1 &
station=$!
pids+=($station)
sleep 4.5
kill -TERM "$station"
status=0
wait "$station" || status=$?
cat "$tmp/station.out"
[ "$status" -eq 0 ] || fail "the service ended with status $status"

data=$HOME/.local/share/Halvenor/Trevalo
[ "$(readlink -f "$data/Sounds")" = "$(readlink -f "$root/usr/share/trevalo/Sounds")" ] || fail "Sounds/ is not the package's"
[ -f "$data/Sounds/SiAlert/01.wav" ] || fail "no sounds through the data folder"
grep -q "COM$port: receiving" "$tmp/station.out" || fail "the service did not receive"
line=$(cat "$data/Observation/20261216.txt")
[[ "$line" == 2026-12-16,12:01:00,*,0,0$'\r' ]] || fail "observation line: $line"
csv=$(ls "$data"/Accelerogram/2*.csv | grep -v -- '-spectra\.csv$')  # the recording, not events.csv or its spectra
[ "$(head -c 3 "$csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$csv has no byte order mark"
rows=$(wc -l <"$csv")
[ "$rows" -gt 1100 ] || fail "$csv has $rows lines"
[ "$(tail -c 2 "$csv" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$csv does not end with a whole row"
# Its event report, made before the service stopped.
for f in "${csv%.csv}.txt" "${csv%.csv}.png" "$data/Accelerogram/events.csv"; do
  [ -s "$f" ] || fail "no event report file $f"
done
echo "test-package: $deb unpacks and runs ($rows lines in $(basename "$csv"))"
