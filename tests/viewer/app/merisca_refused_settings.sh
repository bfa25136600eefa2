#!/usr/bin/env bash
# The viewer with a settings file of 2 MB (a log written over it): one line
# says the file is refused, the viewer runs on the defaults, and at its
# orderly end (SIGTERM) the file is left as it was. In a private mount
# namespace with a /dev/shm of its own, so that the real block is never
# touched; exit 77 (skipped) without one.
set -u
runtime=$(cd "$1" && pwd)
command -v unshare >/dev/null || exit 77
if [ "${TRV_PRIVATE_SESSION:-}" != 1 ]; then
  TRV_PRIVATE_SESSION=1 unshare -m "$0" "$@"
  exit $?
fi
mount -t tmpfs tmpfs /dev/shm || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/Halvenor" "$work/run"
chmod 700 "$work/run"
ini="$work/config/Halvenor/Merisca.ini"
{ printf '[WinPos]\ntop=10\n'; for _ in $(seq 1 40000); do printf '; %048d\n' 0; done; } >"$ini"
before=$(md5sum <"$ini")
size=$(stat -c %s "$ini")
cd "$work"
env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
  timeout --preserve-status -s TERM 4 "$runtime/merisca" >"$work/out" 2>&1
status=$?
want="merisca: settings: $ini is larger than 1024 KiB ($size bytes): it is not read, and never written over; using the defaults"
fail=0
grep -qxF "$want" "$work/out" || { echo "not said: $want"; fail=1; }
[ "$(md5sum <"$ini")" = "$before" ] || { echo "the refused file was written over"; fail=1; }
[ "$status" -eq 0 ] || { echo "status $status"; fail=1; }
[ "$fail" -eq 0 ] || { echo "it said:"; cat "$work/out"; exit 1; }
echo "ok"
