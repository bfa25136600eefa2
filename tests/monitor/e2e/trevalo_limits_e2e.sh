#!/usr/bin/env bash
# The monitor under an address space too small for its threads (offscreen,
# a private settings and runtime folder): one line on standard error that
# says what ran out and status 1, never "terminate called" and an abort.
set -euo pipefail
runtime=$1
# A sanitizer build reserves its shadow memory up front: the limit stops it
# before the program runs.
if ldd "$runtime/trevalo" | grep -q 'lib[at]san'; then echo "skipped: sanitizer build"; exit 77; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/run" "$work/data"
chmod 700 "$work/run"
cd "$work/data"
status=0
( ulimit -v 120000
  exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
    timeout -s TERM 20 "$runtime/trevalo" ) >"$work/out" 2>&1 || status=$?
said=$(grep -v '^qt\.\|QStandardPaths' "$work/out" || true)
if [ "$status" -ne 1 ]; then
  echo "status $status, not 1:"; echo "$said"; exit 1
fi
if [ "$(grep -c '^trevalo: cannot go on: ' <<<"$said")" -ne 1 ] || grep -q 'terminate called' <<<"$said"; then
  echo "not one line saying why:"; echo "$said"; exit 1
fi
echo "ok: $said"
