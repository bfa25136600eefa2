#!/bin/bash
# End to end: scripts/run-station without a display, on the board simulator,
# in a private mount namespace (a /dev/shm of its own for the shared block)
# with a private XDG_CONFIG_HOME, run as from a terminal (a process group of
# its own) through a pipe, as a user who reads it with `| tee` would. Its
# status lines must come one a second as they happen, not in bursts; the
# demo record's strong part must show within 20 s of the first line; and
# Ctrl+C (SIGINT to the whole group) must stop it with the lines of the last
# second printed.
# Usage: run_station_headless_e2e.sh SOURCE_DIR RUNTIME_DIR
# Exit 77 (skipped) without a mount namespace.
set -u
source_dir=$(cd "$1" && pwd) runtime=$(cd "$2" && pwd)
for tool in unshare setsid; do command -v $tool >/dev/null || exit 77; done
if [ "${TRV_PRIVATE_SESSION:-}" != 1 ]; then
  TRV_PRIVATE_SESSION=1 unshare -m "$0" "$@"
  exit $?
fi
mount -t tmpfs tmpfs /dev/shm || exit 77
T=$(mktemp -d /tmp/run_station_headless_XXXXXX)
run=""
trap '[ -n "$run" ] && kill -KILL -- -"$run" 2>/dev/null; rm -rf "$T"' EXIT
mkdir -p "$T/cfg" "$T/run"; chmod 700 "$T/run"
export XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run
unset DISPLAY WAYLAND_DISPLAY
fail() { echo "FAIL: $*"; cat "$T/run.log"; exit 1; }

# A top folder of our own: the scripts and the data of the source, the
# programs of the build, a runtime folder of its own for what they write.
top="$T/top"
mkdir -p "$top/scripts" "$top/build/runtime"
cp "$source_dir/scripts/run-station" "$source_dir/scripts/demo-profile.sh" "$top/scripts/"
ln -s "$source_dir/data" "$top/data"
for f in "$runtime"/*; do [ -f "$f" ] && ln -s "$f" "$top/build/runtime/"; done
[ -d "$runtime/Sounds" ] && ln -s "$runtime/Sounds" "$top/build/runtime/Sounds"

# Every line stamped with the time it came through the pipe.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }
setsid "$top/scripts/run-station" --no-build > >(stamp > "$T/run.log") 2>&1 &
run=$!
first=""
for _ in $(seq 600); do
  first=$(awk '$2 == "frame" { print $1; exit }' "$T/run.log")
  [ -n "$first" ] && break
  sleep 0.1
done
[ -n "$first" ] || fail "no status line within a minute"
while awk -v now="$(date +%s.%N)" -v end="$first" 'BEGIN { exit !(now < end + 22) }'; do sleep 0.2; done
interrupted=$(date +%s.%N)
kill -INT -- -"$run"
for _ in $(seq 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run" 2>/dev/null && fail "Ctrl+C did not stop the script"
run=""
sleep 0.5  # the stamps of the last lines

# The status lines: time of arrival, intensity.
awk '$2 == "frame" { for (i = 2; i < NF; ++i) if ($i == "intensity") print $1, $(i + 1) }' "$T/run.log" > "$T/status"
lines=$(wc -l < "$T/status")
echo "$lines status lines in $(awk -v a="$first" -v b="$interrupted" 'BEGIN { printf "%.1f", b - a }') s"
[ "$lines" -ge 19 ] || fail "$lines status lines in 22 s, not one a second"
gap=$(awk 'NR > 1 { g = $1 - t; if (g > max) max = g } { t = $1 } END { printf "%.2f", max }' "$T/status")
awk -v g="$gap" 'BEGIN { exit !(g < 2.0) }' || fail "status lines came in bursts ($gap s without one)"
last=$(tail -1 "$T/status" | cut -d' ' -f1)
awk -v l="$last" -v i="$interrupted" 'BEGIN { exit !(l > i - 1.5) }' || fail "the last second before Ctrl+C was not printed"
strong=$(awk -v f="$first" '$2 + 0 >= 4.0 { printf "%.1f", $1 - f; exit }' "$T/status")
[ -n "$strong" ] || fail "no intensity of 4 or more within 22 s of the first status line"
awk -v s="$strong" 'BEGIN { exit !(s <= 20) }' || fail "the strong part came $strong s after the first status line"
echo "ok: one status line a second (longest gap $gap s), intensity 4 after $strong s, the last line kept at Ctrl+C"
