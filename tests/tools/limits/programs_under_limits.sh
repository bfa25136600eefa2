#!/usr/bin/env bash
# The programs under a table of resource limits (address space, descriptors),
# each run a real process in a private settings and data folder: either it
# does its work, or it ends with its documented failure status (1 for the
# service, 2 for the replay and the report) and its last line says why ("cannot
# go on: ...", or what was lost). Never an abort, a segmentation fault or "terminate
# called" (the libraries it uses - fftw, fontconfig - included), and never a
# success after work that was lost.
set -uo pipefail
runtime=$1
source_dir=$2
# A sanitizer build reserves its shadow memory up front: the limit stops it
# before the program runs.
if ldd "$runtime/trevalo-replay" | grep -q 'lib[at]san'; then echo "skipped: sanitizer build"; exit 77; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/Halvenor" "$work/run"
chmod 700 "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" HOME="$work"
# No network part may reach outside: SeedLink and the web page on any free
# loopback port, MQTT at a port where nothing listens.
printf '[Network]\nSeedLinkPort=0\n[Web]\nport=0\n' >"$work/config/Halvenor/Trevalo.ini"
"$runtime/trevalo-pack" "$source_dir/tests/tools/replay/data/AA06EA01_1100_2100.csv" "$work/record.bin" || exit 1
failures=0

# check NAME LIMIT FAILED_STATUS STATUS OUTPUT_FILE [ok-status...]
check() {
  local name=$1 limit=$2 failed=$3 status=$4 out=$5
  shift 5
  local last
  last=$(grep -v '^qt\.\|QStandardPaths\|^Fontconfig error\|^fftw: ' "$out" | tail -n 1)
  for ok in "$@"; do
    if [ "$status" -eq "$ok" ] && ! grep -q 'terminate called' "$out"; then
      echo "ok: $name under ulimit $limit: status $status"
      return
    fi
  done
  # The failure said last, by the program itself: what could not go on, or
  # what was lost ("event reports not made", "accelerogram data lost").
  if [ "$status" -eq "$failed" ] && [[ "$last" == "$name: "* ]] &&
    ! grep -q 'terminate called' "$out"; then
    echo "ok: $name under ulimit $limit: status $status: $last"
    return
  fi
  echo "FAILED: $name under ulimit $limit: status $status (documented failure: $failed); it said:"
  sed 's/^/    /' "$out"
  failures=$((failures + 1))
}

# The replay of a short record that starts a recording, with its event
# report (the plot through cairo and fontconfig, the spectra through fftw).
for limit in "-v 40000" "-v 60000" "-v 80000" "-v 100000" "-v 120000" "-v 140000" "-v 160000" "-v 200000" \
             "-v 260000" "-n 8" "-n 5"; do
  rm -rf "$work/data"
  ( ulimit $limit; exec "$runtime/trevalo-replay" "$work/record.bin" --data-dir "$work/data" ) \
    >/dev/null 2>"$work/out"
  check trevalo-replay "$limit" 2 $? "$work/out" 0
done

# The report of a JMA record.
for limit in "-v 40000" "-v 60000" "-v 80000" "-v 120000" "-n 5"; do
  rm -rf "$work/report"
  ( ulimit $limit; exec "$runtime/trevalo-report" --out "$work/report" "$source_dir/data/jma/AA06EA01.csv" ) \
    >/dev/null 2>"$work/out"
  # 1: that record's report failed, said in its own line.
  check trevalo-report "$limit" 2 $? "$work/out" 0 1
done

# The service on a port nobody registered, stopped after three seconds when
# it ran: status 0, or 3 when something (the station metadata) could not be
# written for want of a descriptor.
for limit in "-v 100000" "-v 120000" "-v 140000" "-v 180000" "-n 8" "-n 12"; do
  rm -rf "$work/data"
  ( ulimit $limit; exec timeout --preserve-status -s TERM 3 "$runtime/trevalo-station" --port COM998871 --data-dir "$work/data" \
      --block-name "/trv_limits_$$" ) >"$work/out" 2>&1
  check trevalo-station "$limit" 1 $? "$work/out" 0 3
done

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
