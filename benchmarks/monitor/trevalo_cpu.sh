#!/bin/bash
# The CPU of the whole monitor over a stretch of reception: the real trevalo
# under Xvfb and icewm, AutoStart on the board simulator's pseudo-terminal
# (noise only, nothing recording: the start threshold is set to 7.0), in a
# private mount namespace (a tmpfs on /dev/shm, so the real shared block is
# never touched) with a private XDG_CONFIG_HOME and XDG_RUNTIME_DIR.
# Prints the share of one core that the scheduler counted, in all and per
# thread (benchmarks/cpu_share.sh). A measurement, not a test: run it on a
# quiet machine.
# Usage: trevalo_cpu.sh RUNTIME_DIR [SECONDS=60] [RATE=100]
# With PERF_DATA=FILE, perf records the monitor's call stacks into FILE meanwhile.
# With FLOOR=1, trevalo-wakeup-floor (an empty 10 ms timer in a window and
# one read a frame; built beside the other benchmarks) runs in the monitor's
# place: the floor that the monitor's own work comes on top of.
# Needs root for the mount namespace (exit 77 otherwise, or without the X tools).
set -u
runtime=$(cd "$1" && pwd) seconds=${2:-60} rate=${3:-100}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/monitor/e2e/private_x_session.sh"
private_x_session trevalo_cpu 20 "$@"
printf '[CheckBox]\nAutoStart=1\n[Port]\nNumber=96\n[WaveRec]\nwaveRecStaSi=70\n' > "$T/cfg/Halvenor/Trevalo.ini"
"$runtime/trevalo-boardsim" --port 97 --rate "$rate" > "$T/sim.out" 2>&1 & pids="$pids $!"
sleep 1
if [ "${FLOOR:-0}" = 1 ]; then
  "$runtime/../benchmarks/trevalo-wakeup-floor" 97 > "$T/trevalo.log" 2>&1 & trv=$!
  name=trevalo-wakeup-floor
else
  "$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
  name=trevalo
fi
pids="$pids $trv"
sleep 5  # start-up, the first receive second

. "$here/../cpu_share.sh"
measure_cpu $trv $name "$seconds" "$rate"
ls "$T/work/Accelerogram" 2>/dev/null | grep -q csv && echo "note: a recording was made during the measurement"
kill -TERM $trv; wait $trv
