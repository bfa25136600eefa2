# Sourced by the CPU measurements of the running programs: the time a
# process spent on a CPU over a stretch, from the scheduler's own count in
# nanoseconds (/proc/<pid>/task/*/schedstat; utime and stime are only
# sampled at the kernel's tick), in all and per thread.
#   measure_cpu PID NAME SECONDS RATE
# prints "NAME: x.xx % of a core over N ms at RATE frames/s" and a line per
# thread, and leaves the busiest thread's id in $busiest. With
# PERF_DATA=FILE, perf records the call stacks into FILE meanwhile.
measure_cpu() {
  local pid=$1 name=$2 seconds=$3 rate=$4
  ran() { awk '{print $1}' "$1/schedstat" 2>/dev/null || echo 0; }
  ranAll() { cat /proc/$pid/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
  local -A t0
  local task id used most=-1
  for task in /proc/$pid/task/*; do t0[${task##*/}]=$(ran "$task"); done
  local p0 p1 w0 w1
  p0=$(ranAll); w0=$(date +%s%N)
  if [ -n "${PERF_DATA:-}" ]; then
    perf record -q -e cpu-clock -F 2000 ${PERF_CALLGRAPH:--g} -p "$pid" -o "$PERF_DATA" -- sleep "$seconds" >/dev/null 2>&1
  else
    sleep "$seconds"
  fi
  p1=$(ranAll); w1=$(date +%s%N)
  share() { awk -v t="$1" -v w="$((w1 - w0))" 'BEGIN { printf "%.2f", 100 * t / w }'; }
  echo "$name: $(share $((p1 - p0))) % of a core over $(( (w1 - w0) / 1000000 )) ms at $rate frames/s"
  busiest=""
  for task in /proc/$pid/task/*; do
    id=${task##*/} used=$(( $(ran "$task") - ${t0[$id]:-0} ))
    printf '  thread %s %-16s %s %%\n' "$id" "$(cat "$task/comm")" "$(share $used)"
    [ $used -gt $most ] && most=$used busiest=$id
  done
}
