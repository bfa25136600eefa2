#!/usr/bin/env bash
# The Debian package, tested without installing it: builds the .deb from a
# built tree, checks its declared dependencies and its files, unpacks it into
# a temporary folder with dpkg-deb -x, and runs the unpacked service through
# the unpacked launcher on the unpacked simulator for a few seconds, with a
# private home, settings, lock folder and shared block. Before that it
# checks what Debian asks of a package: every program with its manual page
# (readable by man) and its --version equal to the package's, stripped
# programs, the copyright and changelog, and icons in the folders of their
# sizes.
# Usage: test-package.sh BUILD_DIR VERSION VIEWER_VERSION
set -euo pipefail
build=$(readlink -f "$1")
version=$2
viewer_version=$3  # merisca's own, which its about box names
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
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
for f in ./usr/bin/trevalo-station ./usr/bin/trevalo-launch ./usr/bin/trevalo-report ./usr/bin/trevalo-replay \
         ./usr/bin/trevalo-pack ./usr/bin/trevalo-boardsim ./usr/share/trevalo/Sounds/SiAlert/01.wav \
         ./usr/share/trevalo/Sounds/SiNotice/mmi_09.wav ./usr/lib/systemd/user/trevalo-station.service \
         ./usr/share/doc/trevalo/README.md ./usr/share/doc/trevalo/copyright ./usr/share/doc/trevalo/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
if [ -x "$build/runtime/merisca" ]; then
  for f in ./usr/bin/merisca ./usr/share/applications/merisca.desktop ./usr/share/icons/hicolor/scalable/apps/merisca.svg; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
  done
fi
if [ -x "$build/runtime/trevalo" ]; then
  for f in ./usr/bin/trevalo ./usr/share/applications/trevalo.desktop ./usr/share/icons/hicolor/scalable/apps/trevalo.svg; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
  done
fi

root=$tmp/root
dpkg-deb -x "$deb" "$root"

# Every program: stripped, its --version the package's, a manual page that
# man formats without a warning and that names the program and its --help.
for exe in "$root"/usr/bin/*; do
  name=$(basename "$exe")
  if [ "$(head -c 4 "$exe" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    sections=$(readelf -S -W "$exe")
    ! grep -Eq ' \.(symtab|debug_info) ' <<<"$sections" || fail "$name is not stripped"
  fi
  expected=$version
  [ "$name" != merisca ] || expected=$viewer_version
  shown=$("$exe" --version) || fail "$name --version failed"
  [ "$shown" = "$name $expected" ] || fail "$name --version says '$shown', not '$name $expected'"
  page=$root/usr/share/man/man1/$name.1.gz
  [ -f "$page" ] || fail "no manual page for $name"
  text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/man.err") || fail "man -l $name.1.gz failed"
  [ ! -s "$tmp/man.err" ] || fail "man warns about $name.1.gz: $(cat "$tmp/man.err")"
  grep -q "^NAME" <<<"$text" || fail "$name.1.gz has no NAME section"
  grep -q -- "--version" <<<"$text" || fail "$name.1.gz does not list --version"
  grep -q "$name" <<<"$text" || fail "$name.1.gz does not name $name"
  # Each option that --help lists on a line of its own keeps a line of its
  # own in the page (help2man runs them into one paragraph when --help has
  # no "Options:" heading after a blank line).
  help=$("$exe" --help 2>/dev/null || true)
  for option in $(sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p' <<<"$help"); do
    grep -Eq -- "^ {7}$option( |$)" <<<"$text" || fail "$name.1.gz runs $option into a paragraph"
  done
done
# The README names the versions the programs show.
readme=$root/usr/share/doc/trevalo/README.md
grep -qF "(\`trevalo $version\`)" "$readme" || fail "the README does not name the version $version"
[ ! -x "$root/usr/bin/merisca" ] || grep -qF "\`merisca $viewer_version\`" "$readme" ||
  fail "the README does not name merisca's version $viewer_version"
[ ! -x "$root/usr/bin/merisca" ] || grep -qF "\"Merisca, Version $viewer_version\"" "$readme" ||
  fail "the README does not name merisca's about box"
# The about boxes show the package's version too.
[ ! -x "$root/usr/bin/trevalo" ] || grep -aqF "Trevalo, Version $version" "$root/usr/bin/trevalo" || fail "trevalo's about box"
[ ! -x "$root/usr/bin/merisca" ] || grep -aqF "Merisca, Version $viewer_version" "$root/usr/bin/merisca" || fail "merisca's about box"
# So does the user manual, where it names one.
manual=$root/usr/share/trevalo/取扱説明書.txt
if [ -f "$manual" ] && grep -q "Version [0-9]" "$manual"; then
  grep -qF "Trevalo, Version $version" "$manual" || fail "the user manual names another version"
fi

doc=$root/usr/share/doc/trevalo
[ "$(head -1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format"
first=$(zcat "$doc/changelog.gz" | head -1)
[[ "$first" == "trevalo ($version) "* ]] || fail "changelog begins '$first'"

# Icons: a PNG's width and height (bytes 16..23 of its header, big-endian)
# match the folder NxN that holds it.
icons=0
for png in "$root"/usr/share/icons/hicolor/*/apps/*.png; do
  [ -e "$png" ] || continue
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}')
  [ "$size" = "$folder" ] || fail "$png is $size in folder $folder"
  icons=$((icons + 1))
done
[ ! -x "$root/usr/bin/trevalo" ] || [ "$icons" -ge 8 ] || fail "only $icons icons"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
unset XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Halvenor" "$XDG_RUNTIME_DIR"
# Record from the first frame on, so a few seconds give an accelerogram. The
# network parts off: no broker, port or page of this machine is touched.
printf '[WaveRec]\nwaveRecStaSi=-30\n[Mqtt]\nEnabled=false\n[Web]\nenabled=0\n[Network]\nArchive=0\nSeedLink=0\n' \
  >"$XDG_CONFIG_HOME/Halvenor/Trevalo.ini"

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
# Every frame of the run is a row (the history before the trigger holds only
# frames received, none invented), beside the header lines.
frames=$(sed -n 's/^status: not receiving, \([0-9]*\) frames.*/\1/p' "$tmp/station.out" | tail -1)
[ -n "$frames" ] && [ "$frames" -gt 300 ] || fail "the service received ${frames:-no} frames"
[ "$rows" -ge "$frames" ] || fail "$csv has $rows lines for $frames frames"
[ "$(tail -c 2 "$csv" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$csv does not end with a whole row"
# Its event report, made before the service stopped.
for f in "${csv%.csv}.txt" "${csv%.csv}.png" "$data/Accelerogram/events.csv"; do
  [ -s "$f" ] || fail "no event report file $f"
done
echo "test-package: $deb unpacks and runs ($rows lines in $(basename "$csv"))"
