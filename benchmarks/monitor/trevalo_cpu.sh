#!/bin/bash
# The CPU of the whole monitor over a stretch of reception: the real trevalo
# under Xvfb and icewm, AutoStart on the board simulator's pseudo-terminal
# (noise only, nothing recording: the start threshold is set to 7.0), in a
# private mount namespace (a tmpfs on /dev/shm, so the real shared block is
# never touched) with a private XDG_CONFIG_HOME and XDG_RUNTIME_DIR.
# Prints the share of one core that the scheduler counted for the process
# (/proc/<pid>/schedstat), in all and per thread. A measurement, not a test:
# run it on a quiet machine.
# Usage: trevalo_cpu.sh RUNTIME_DIR [SECONDS=60] [RATE=100]
# With PERF_DATA=FILE, perf records the monitor's call stacks into FILE meanwhile.
# Needs root for the mount namespace (exit 77 otherwise, or without the X tools).
set -u
runtime=$(cd "$1" && pwd) seconds=${2:-60} rate=${3:-100}
. "$(dirname "$0")/../../tests/monitor/e2e/private_x_session.sh"
private_x_session trevalo_cpu 20 "$@"
printf '[CheckBox]\nAutoStart=1\n[Port]\nNumber=96\n[WaveRec]\nwaveRecStaSi=70\n' > "$T/cfg/Halvenor/Trevalo.ini"
"$runtime/trevalo-boardsim" --port 97 --rate "$rate" > "$T/sim.out" 2>&1 & pids="$pids $!"
sleep 1
"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
pids="$pids $trv"
sleep 5  # start-up, the first receive second

# Time on a CPU in nanoseconds, from the scheduler (exact, where utime and
# stime are sampled at the kernel's tick).
ran() { awk '{print $1}' "$1/schedstat" 2>/dev/null || echo 0; }
ranAll() { cat /proc/$trv/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
declare -A t0
for task in /proc/$trv/task/*; do t0[${task##*/}]=$(ran "$task"); done
p0=$(ranAll); w0=$(date +%s%N)
if [ -n "${PERF_DATA:-}" ]; then  # where the time goes, by perf's software clock
  perf record -q -e cpu-clock -F 2000 -g -p $trv -o "$PERF_DATA" -- sleep "$seconds" >/dev/null 2>&1
else
  sleep "$seconds"
fi
p1=$(ranAll); w1=$(date +%s%N)
share() { awk -v t="$1" -v w="$((w1 - w0))" 'BEGIN { printf "%.2f", 100 * t / w }'; }
echo "trevalo: $(share $((p1 - p0))) % of a core over $(( (w1 - w0) / 1000000 )) ms at $rate frames/s"
for task in /proc/$trv/task/*; do
  id=${task##*/}
  printf '  thread %s %-16s %s %%\n' "$id" "$(cat "$task/comm")" "$(share $(( $(ran "$task") - ${t0[$id]:-0} )))"
done
ls "$T/work/Accelerogram" | grep -q csv && echo "note: a recording was made during the measurement"
kill -TERM $trv; wait $trv
