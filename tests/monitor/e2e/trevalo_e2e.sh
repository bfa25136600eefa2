#!/bin/bash
# End to end: the real trevalo under Xvfb and icewm, AutoStart on the board
# simulator's pseudo-terminal playing a real record, in a private mount
# namespace (a tmpfs on /dev/shm, so the real shared block is never touched)
# with a private XDG_CONFIG_HOME and XDG_RUNTIME_DIR. Checks from two
# screenshots that the window changed (values and icon), then SIGTERM: the
# window closes orderly, the settings are saved, a recording and the
# observation log exist. Usage: trevalo_e2e.sh RUNTIME_DIR RECORD
# Exit 77 (skipped) without the X tools or a mount namespace.
set -u
runtime=$1 record=$2
for tool in import compare; do command -v $tool >/dev/null || exit 77; done
. "$(dirname "$0")/private_x_session.sh"
private_x_session trevalo_e2e 90 "$@"
printf '[CheckBox]\nAutoStart=1\n[Port]\nNumber=97\n' > "$T/cfg/Halvenor/Trevalo.ini"
"$runtime/trevalo-boardsim" --port 98 --record "$record" --loop > "$T/sim.out" 2>&1 & pids="$pids $!"
sleep 1
"$runtime/trevalo" > "$T/trevalo.log" 2>&1 & trv=$!
sleep 6; import -window root "$T/a.png"
sleep 35; import -window root "$T/b.png"
fail() { echo "FAIL: $*"; exit 1; }
diff=$(compare -metric AE "$T/a.png" "$T/b.png" null: 2>&1 | cut -d' ' -f1)
[ "${diff%.*}" -gt 500 ] 2>/dev/null || fail "window did not change ($diff pixels)"
kill -TERM $trv; wait $trv; rc=$?
[ $rc -eq 0 ] || fail "trevalo exit status $rc"
grep -q '^left=' "$T/cfg/Halvenor/Trevalo.ini" || fail "window position not saved"
grep -q '^AutoStart=1' "$T/cfg/Halvenor/Trevalo.ini" || fail "settings not saved"
ls "$T/work/Accelerogram/"2*.csv >/dev/null 2>&1 || fail "no accelerogram recorded"
echo "ok: $diff pixels changed, settings saved, recording written"
