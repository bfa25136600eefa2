#!/bin/bash
# The accuracy of the archive's sample times: trevalo-station receives from
# the board simulator's pseudo-terminal for MINUTES (default 60) per case,
# the simulator's board clock off by 0, +200, -200 ppm, +200 ppm drifting
# 50 ppm more over the run, +500 and -500 ppm, delivered like a USB serial
# adapter (1-30 ms delays, bursts, stalls). Each case compares the HNZ
# archive with the simulator's true send times (timing_accuracy) and prints
# the median error, its 99th percentile, its largest and the segments.
# Private XDG_CONFIG_HOME and XDG_RUNTIME_DIR, a private shared block name
# and a temporary data folder; nothing of a running station is touched.
# A measurement, not a test. Usage: timing_accuracy.sh BUILD_DIR [MINUTES=60] [LINE_DELAY_MS]
# LINE_DELAY_MS: the [Network] LineDelayMs given to the station. Default
# 4.65 ms, the simulated path's least delay: the line's 3.65 ms (the
# station's own default) and the simulated adapter's least 1 ms.
set -u
build=$(cd "$1" && pwd) minutes=${2:-60} delay=${3:-4.65}
runtime=$build/runtime
T=$(mktemp -d /tmp/timing_accuracy_XXXXXX)
pids=""
trap 'kill $pids 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
seconds=$(awk "BEGIN {print int($minutes * 60)}")
echo "$minutes min per case, line delay setting $delay ms (the simulated line 3.65 ms + the adapter's least 1 ms)"
run_case() {  # name ppm drift
  local name=$1 ppm=$2 drift=$3 dir=$T/$1
  mkdir -p "$dir/cfg/Halvenor" "$dir/run" "$dir/data"; chmod 700 "$dir/run"
  (umask 077; { printf '[WaveRec]\nwaveRecStaSi=70\n[Network]\nSeedLink=0\n'
               printf 'LineDelayMs=%s\n' "$delay"
               printf '[Mqtt]\nEnabled=0\n[Web]\nEnabled=0\n'; } > "$dir/cfg/Halvenor/Trevalo.ini")
  local com=$((40 + ($$ + RANDOM) % 50))
  XDG_CONFIG_HOME=$dir/cfg XDG_RUNTIME_DIR=$dir/run "$runtime/trevalo-boardsim" --port $com --wait-reader \
    --usb-delivery --clock-ppm "$ppm" --clock-drift-ppm "$drift" --drift-seconds "$seconds" \
    --truth "$dir/truth.txt" > "$dir/sim.out" 2>&1 & local sim=$!
  pids="$sim"
  sleep 1
  XDG_CONFIG_HOME=$dir/cfg XDG_RUNTIME_DIR=$dir/run "$runtime/trevalo-station" --port COM$com \
    --data-dir "$dir/data" --block-name "/trv_timing_$$_$name" > "$dir/station.out" 2>&1 & local svc=$!
  pids="$sim $svc"
  sleep "$seconds"
  kill -TERM $svc; wait $svc
  kill -TERM $sim; wait $sim 2>/dev/null
  pids=""
  mapfile -t files < <(find "$dir/data" -type f -name '*.HNZ.D.*' | sort)
  if [ ${#files[@]} -eq 0 ]; then
    echo "$name: no archive (see $dir/station.out)"; cat "$dir/station.out" | tail -5; return
  fi
  printf '%-28s ' "$name:"
  "$build/benchmarks/timing_accuracy" "$dir/truth.txt" "${files[@]}"
}
run_case exact 0 0
run_case plus-200-ppm 200 0
run_case minus-200-ppm -200 0
run_case plus-200-ppm-drift-50 200 50
run_case plus-500-ppm 500 0
run_case minus-500-ppm -500 0
