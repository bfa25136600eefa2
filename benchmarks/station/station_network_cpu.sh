#!/bin/bash
# The CPU and memory of trevalo-station with every network part switched on
# at once and in use: the miniSEED archive, the SeedLink server with one
# client pulling all channels (seedlink-pull, which also checks for gaps),
# MQTT to a private mosquitto on loopback, and the web page open in one
# headless Chromium page (tests/network/web/page_check.mjs --pages 1).
# Noise only on the board simulator's pseudo-terminal (nothing recording:
# the start threshold is set to 7.0); private XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR, block name, data folder and ports.
# Prints the share of one core over SECONDS, in all and per thread
# (benchmarks/cpu_share.sh), then keeps everything running for MINUTES more
# and prints the resident memory once a minute (kB), the first, the last
# and the largest. A measurement, not a test: run it on a quiet machine.
# Usage: station_network_cpu.sh BUILD_DIR [SECONDS=60] [MINUTES=0]
# BUILD_DIR holds runtime/ and benchmarks/seedlink-pull. Needs mosquitto,
# node (npm ci in tests/network/web) and chromium.
set -u
build=$(cd "$1" && pwd) seconds=${2:-60} minutes=${3:-0}
runtime=$build/runtime pull=$build/benchmarks/seedlink-pull
here=$(cd "$(dirname "$0")" && pwd)
web=$here/../../tests/network/web
for tool in mosquitto node "${CHROMIUM:-/usr/bin/chromium}" "$pull"; do
  command -v "$tool" >/dev/null || { echo "station_network_cpu.sh: $tool is missing" >&2; exit 77; }
done
[ -d "$web/node_modules/puppeteer-core" ] || { echo "station_network_cpu.sh: run npm ci in $web first" >&2; exit 77; }

T=$(mktemp -d /tmp/station_net_cpu_XXXXXX)
pids=""
trap 'kill $pids 2>/dev/null; wait 2>/dev/null; rm -rf "$T"' EXIT
mkdir -p "$T/cfg/Halvenor" "$T/run" "$T/data" "$T/page"; chmod 700 "$T/run"
export XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run

# A free loopback port: the kernel picks one for a socket bound to port 0.
freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mqttPort=$(freePort) seedLinkPort=$(freePort) webPort=$(freePort)

printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqttPort" > "$T/mosquitto.conf"
mosquitto -c "$T/mosquitto.conf" > "$T/mosquitto.out" 2>&1 & pids="$!"

ini=$T/cfg/Halvenor/Trevalo.ini
(umask 077; cat > "$ini" <<EOF
[WaveRec]
waveRecStaSi=70
[Network]
Archive=1
SeedLink=1
SeedLinkPort=$seedLinkPort
[Mqtt]
Enabled=true
Host=127.0.0.1
Port=$mqttPort
[Web]
enabled=1
port=$webPort
EOF
)
com=$((40 + $$ % 50))
"$runtime/trevalo-boardsim" --port $com --rate 100 > "$T/sim.out" 2>&1 & pids="$pids $!"
sleep 1
"$runtime/trevalo-station" --port COM$com --data-dir "$T/data" --block-name "/trv_station_net_$$" \
  > "$T/station.out" 2>&1 & svc=$!
pids="$pids $svc"
for _ in $(seq 100); do grep -q 'web page at' "$T/station.out" && break; sleep 0.1; done
grep -q 'web page at' "$T/station.out" || { echo "the service did not start:" >&2; cat "$T/station.out" >&2; exit 1; }

stay=$((15 + seconds + minutes * 60 + 10))  # the clients end on their own, then the service
"$pull" "$seedLinkPort" --seconds "$stay" > "$T/pull.out" 2>&1 & pullPid=$!
pids="$pids $pullPid"
(cd "$web" && exec node page_check.mjs "http://127.0.0.1:$webPort/" "$T/page" --pages 1 --watch-seconds "$stay") \
  > "$T/page.out" 2>&1 & pagePid=$!
pids="$pids $pagePid"
sleep 15  # the page loaded, the SeedLink client past its handshake, the broker connected

. "$here/../cpu_share.sh"
rss() { awk '/^VmRSS/ {print $2}' /proc/$svc/status; }
echo "running: $(grep -c '' "$T/station.out") service lines; MQTT on $mqttPort, SeedLink on $seedLinkPort, web on $webPort"
measure_cpu $svc trevalo-station "$seconds" 100

if [ "$minutes" -gt 0 ]; then
  first=$(rss) last=$first most=$first
  echo "resident memory, kB, once a minute for $minutes minutes:"
  printf '  %s' "$first"
  for _ in $(seq "$minutes"); do
    sleep 60
    last=$(rss); [ "$last" -gt "$most" ] && most=$last
    printf ' %s' "$last"
  done
  echo
  echo "resident memory: $first kB at the start, $last kB after $minutes minutes, at most $most kB"
fi
wait $pullPid; pullStatus=$?
wait $pagePid; pageStatus=$?
kill -0 $svc 2>/dev/null || { echo "the service ended early:" >&2; tail "$T/station.out" >&2; exit 1; }
kill -TERM $svc; wait $svc
echo "service said:"; sed 's/^/  /' "$T/station.out" | tail -8
echo "SeedLink client (exit $pullStatus):"; sed 's/^/  /' "$T/pull.out" | tail -4
echo "web page (exit $pageStatus):"; sed 's/^/  /' "$T/page.out" | tail -2
echo "archive: $(find "$T/data" -name '*.D.*' -o -name '*.D' | wc -l) day files, $(du -sk "$T/data" | cut -f1) kB"
