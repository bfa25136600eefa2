#!/bin/bash
# A seismic network on one machine: N simulated boards (trevalo-boardsim),
# each read by its own trevalo-station (own settings, data folder, instance
# lock, shared block and SeedLink port), and one client (seedlink-pull)
# pulling every channel of every station for the whole run. Prints each
# station's CPU share and memory, and the client's check (gaps, overlaps,
# duplicates, sequence numbers) and latency (arrival minus sample time).
#
#   benchmarks/network/seedlink_network.sh [--stations 20] [--minutes 10] [--build DIR]
#
# Not part of the tests: it runs for minutes. Everything lives in a private
# temporary folder; ports are chosen by the stations (SeedLinkPort=0) and
# read from their logs.
set -euo pipefail

stations=20
minutes=10
build="$(cd "$(dirname "$0")/../.." && pwd)/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --stations) stations=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--stations N] [--minutes M] [--build DIR]" >&2; exit 2 ;;
  esac
done
runtime="$build/runtime"
pull="$build/benchmarks/seedlink-pull"
for program in "$runtime/trevalo-station" "$runtime/trevalo-boardsim" "$pull"; do
  [ -x "$program" ] || { echo "$program is missing: build trevalo-station trevalo-boardsim seedlink-pull" >&2; exit 1; }
done

work=$(mktemp -d /tmp/trv-network-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f /dev/shm/trv_network_$$_* 2>/dev/null || true
  echo "work folder: $work"
}
trap cleanup EXIT

declare -a stationPid ports
for i in $(seq 1 "$stations"); do
  dir="$work/st$i"
  mkdir -p "$dir/config/Halvenor" "$dir/runtime" "$dir/data"
  chmod 700 "$dir/runtime"
  code=$(printf 'TRV%02d' "$i")
  printf '[Network]\nStation=%s\nSeedLinkPort=0\nArchive=1\nSeedLink=1\n' "$code" > "$dir/config/Halvenor/Trevalo.ini"
  chmod 600 "$dir/config/Halvenor/Trevalo.ini"
  XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" "$runtime/trevalo-boardsim" --port 1 --seed "$i" > "$dir/boardsim.log" 2>&1 &
  pids+=($!)
done
sleep 1
for i in $(seq 1 "$stations"); do
  dir="$work/st$i"
  (cd "$runtime" && exec env XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" \
    ./trevalo-station --port COM1 --data-dir "$dir/data" --block-name "/trv_network_$$_$i") > "$dir/station.log" 2>&1 &
  stationPid[$i]=$!
  pids+=($!)
done
for i in $(seq 1 "$stations"); do
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*SeedLink feed on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/st$i/station.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "station $i did not open its SeedLink port:" >&2; cat "$work/st$i/station.log" >&2; exit 1; }
  ports[$i]=$port
done
echo "$stations stations on ports ${ports[*]}; pulling every channel for $minutes min"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
declare -a t0
for i in $(seq 1 "$stations"); do t0[$i]=$(ticks "${stationPid[$i]}"); done
w0=$(date +%s%N)
status=0
"$pull" "${ports[@]}" --seconds "$(awk -v m="$minutes" 'BEGIN { print m * 60 }')" > "$work/pull.txt" || status=$?
w1=$(date +%s%N)
hz=$(getconf CLK_TCK)
echo "station  cpu(% of a core)  rss(MB)  peak rss(MB)"
for i in $(seq 1 "$stations"); do
  pid=${stationPid[$i]}
  used=$(( $(ticks "$pid") - ${t0[$i]} ))
  rss=$(awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
  hwm=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
  awk -v u="$used" -v hz="$hz" -v w="$((w1 - w0))" -v i="$i" -v r="$rss" -v h="$hwm" \
    'BEGIN { printf "TRV%02d    %6.2f            %6s   %6s\n", i, 100 * u / hz / (w / 1e9), r, h }'
done
cat "$work/pull.txt"
for i in $(seq 1 "$stations"); do kill -TERM "${stationPid[$i]}" 2>/dev/null || true; done
sleep 2
grep -h -i 'dropped\|lost\|cannot' "$work"/st*/station.log | sort | uniq -c | head -20 || true
exit $status
