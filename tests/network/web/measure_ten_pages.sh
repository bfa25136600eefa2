#!/usr/bin/env bash
# Measures the web page's cost: the service's CPU at 100 frames a second
# with no page open and with ten pages open in headless chromium, and the
# delay from a frame's arrival at the station to its sample drawn on each
# page. A measurement, not a test (run by hand; takes about a minute):
#   tests/network/web/measure_ten_pages.sh build/runtime [SECONDS]
# Private settings, lock folder, data folder and block name; the record is
# played in a loop so the traces move the whole time.
set -euo pipefail
runtime=$(cd "${1:?runtime folder}" && pwd)
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/trv_web_measure.XXXXXX)
mkdir -p "$work/config/Halvenor/ports" "$work/runtime" "$work/out"
printf '[Web]\nport=0\n' > "$work/config/Halvenor/Trevalo.ini"
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
record=$here/../../tools/replay/data/AA06EA01_1100_2100.csv
"$runtime/trevalo-boardsim" --port 79 --wait-reader --loop --record "$record" >"$work/sim.out" 2>&1 &
sim=$!
sleep 0.5
"$runtime/trevalo-station" --port COM79 --data-dir "$work/data" --block-name "/trv_web_measure_$$" \
  >"$work/station.out" 2>&1 &
station=$!
trap 'kill $station $sim 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q 'web page at' "$work/station.out" && break; sleep 0.1; done
url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/station.out")

ticks() { awk '{print $14 + $15}' "/proc/$station/stat"; }
hz=$(getconf CLK_TCK)
cpu_over() {  # per cent of one core over $1 seconds
  local a b
  a=$(ticks); sleep "$1"; b=$(ticks)
  awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$1" 'BEGIN { printf "%.2f", 100 * (b - a) / hz / s }'
}
sleep 3
idle=$(cpu_over "$seconds")
echo "service CPU, no page open:   $idle % of one core"
(cd "$here" && node page_check.mjs "$url" "$work/out" --pages 10 --watch-seconds $((seconds + 8)) \
   >"$work/pages.json") &
pages=$!
sleep 6
busy=$(cpu_over "$seconds")
wait $pages
echo "service CPU, ten pages open: $busy % of one core"
node -e '
  const f = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (f.failures.length) { console.log("failures:", f.failures); process.exit(1); }
  const means = f.delays.map((d) => d.mean), maxes = f.delays.map((d) => d.max);
  const avg = means.reduce((a, b) => a + b, 0) / means.length;
  console.log(`frame to page delay: mean ${avg.toFixed(1)} ms over ten pages (per page ${Math.min(...means).toFixed(1)}..${Math.max(...means).toFixed(1)}), max ${Math.max(...maxes).toFixed(1)} ms`);
' "$work/pages.json"
