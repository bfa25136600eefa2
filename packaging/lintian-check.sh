#!/usr/bin/env bash
# Debian's package checker on the station's package: builds the .deb from a
# built tree (the build folder that scripts/run-tests leaves) into a
# temporary folder and runs lintian on it. Fails on any error; the warnings
# that remain are printed (the README says why each one stays).
# Usage: lintian-check.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(readlink -f "${1:-build}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "lintian-check: $*" >&2; exit 1; }

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps installs it)"
(cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$tmp"/pkg/*.deb)

# lintian's own exit status says whether a tag at or above --fail-on was
# found; its report is kept to count what it found.
status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.txt" 2>&1 || status=$?
cat "$tmp/lintian.txt"
errors=$(grep -c '^E: ' "$tmp/lintian.txt" || true)
warnings=$(grep -c '^W: ' "$tmp/lintian.txt" || true)
echo "lintian-check: $(basename "$deb"): $errors errors, $warnings warnings"
[ "$status" -eq 0 ] && [ "$errors" -eq 0 ] || fail "lintian found errors (status $status)"
