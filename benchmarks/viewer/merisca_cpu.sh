#!/bin/bash
# The CPU of the viewer over a stretch of live graphs: the real merisca under
# Xvfb and icewm, fed through the shared block by the headless reception
# (trevalo-replay --shared-block, the monitor's publication at 4 intensity
# items and 20 acceleration batches a second) from the board simulator's
# pseudo-terminal, in a private mount namespace (a tmpfs on /dev/shm, so the
# real shared block is never touched) with a private XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR. Prints the share of one core that the scheduler counted,
# in all and per thread (benchmarks/cpu_share.sh), then the X server's share
# over the same stretch. A measurement, not a
# test: run it on a quiet machine.
# Usage: merisca_cpu.sh RUNTIME_DIR [SECONDS=60] [RATE=100]
# With FLOOR=1 nothing is published (no simulator, no reception): the
# viewer's own 10 ms timer with nothing to draw, the floor under the figure.
# With RECORD=FILE the simulator plays that record in a loop (moving traces,
# range changes) instead of quiet noise; with MERISCA=PROGRAM another build
# of the viewer is measured; with PERF_DATA=FILE, perf records the viewer's
# call stacks into FILE meanwhile.
# Needs root for the mount namespace (exit 77 otherwise, or without the X tools).
set -u
runtime=$(cd "$1" && pwd) seconds=${2:-60} rate=${3:-100}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/monitor/e2e/private_x_session.sh"
private_x_session merisca_cpu 30 "$@"
com=$((40 + $$ % 50))
sim=(--port "$com" --rate "$rate")
[ -n "${RECORD:-}" ] && sim+=(--record "$RECORD" --loop)
if [ "${FLOOR:-0}" != 1 ]; then
  "$runtime/trevalo-boardsim" "${sim[@]}" > "$T/sim.out" 2>&1 & pids="$pids $!"
  sleep 1
  "$runtime/trevalo-replay" --port "COM$com" --shared-block > /dev/null 2> "$T/replay.err" & pids="$pids $!"
  sleep 1
fi
"${MERISCA:-$runtime/merisca}" > "$T/merisca.log" 2>&1 & viewer=$!
pids="$pids $viewer"
sleep 5  # start-up, the first graphs

. "$here/../cpu_share.sh"
# The X server draws what the viewer sends: its share over the same stretch,
# so that a change which only moves work into it shows.
xserver=${pids%% *}
xran() { cat /proc/$xserver/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
x0=$(xran); xw0=$(date +%s%N)
measure_cpu $viewer merisca "$seconds" "$rate"
x1=$(xran); xw1=$(date +%s%N)
awk -v t=$((x1 - x0)) -v w=$((xw1 - xw0)) 'BEGIN { printf "X server: %.2f %% of a core\n", 100 * t / w }'
kill -TERM $viewer; wait $viewer
