#!/bin/bash
# The CPU of trevalo-station over a stretch of reception on the board
# simulator's pseudo-terminal (noise only, nothing recording: the start
# threshold is set to 7.0), with a private XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR, a private shared block name and a temporary data folder.
# Prints the share of one core that the scheduler counted, in all and per
# thread (benchmarks/cpu_share.sh), and the receive thread's system calls
# when strace is there. A measurement, not a test: run it on a quiet machine.
# Usage: station_cpu.sh RUNTIME_DIR [SECONDS=60] [RATE=100]
# With PERF_DATA=FILE, perf records the service's call stacks into FILE meanwhile.
# With SETTINGS=FILE, the INI sections of FILE are added to the service's
# settings (mode 0600, in the private XDG_CONFIG_HOME): the network parts
# ([Network], [Mqtt], [Web]...) are switched on or off and pointed at
# servers of the measurement's own there, e.g.
#   printf '[Web]\nEnabled=0\n' > /tmp/off.ini; SETTINGS=/tmp/off.ini station_cpu.sh build/runtime
set -u
runtime=$(cd "$1" && pwd) seconds=${2:-60} rate=${3:-100}
here=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d /tmp/station_cpu_XXXXXX)
pids=""
trap 'kill $pids 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
mkdir -p "$T/cfg/Halvenor" "$T/run" "$T/data"; chmod 700 "$T/run"
export XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run
ini=$T/cfg/Halvenor/Trevalo.ini
(umask 077; printf '[WaveRec]\nwaveRecStaSi=70\n' > "$ini")
if [ -n "${SETTINGS:-}" ]; then
  [ -r "$SETTINGS" ] || { echo "station_cpu.sh: cannot read $SETTINGS" >&2; exit 2; }
  { echo; cat "$SETTINGS"; } >> "$ini"
  echo "settings added: $(grep -o '^\[[^]]*\]' "$SETTINGS" | tr '\n' ' ')"
fi
com=$((40 + $$ % 50))
"$runtime/trevalo-boardsim" --port $com --rate "$rate" > "$T/sim.out" 2>&1 & pids="$!"
sleep 1
"$runtime/trevalo-station" --port COM$com --data-dir "$T/data" --block-name "/trv_station_cpu_$$" \
  > "$T/station.out" 2>&1 & svc=$!
pids="$pids $svc"
sleep 5  # start-up, the first receive second

. "$here/../cpu_share.sh"
rss() { awk '/^VmRSS/ {print $2 " kB"}' /proc/$svc/status; }
rss0=$(rss)
measure_cpu $svc trevalo-station "$seconds" "$rate"
echo "resident memory: $rss0 at the start, $(rss) at the end"
if command -v strace >/dev/null; then
  echo "system calls of thread $busiest over 5 s:"
  timeout 5 strace -c -p "$busiest" 2>&1 | awk '/calls|^ *[0-9]/'
fi
kill -TERM $svc; wait $svc
