#!/usr/bin/env bash
# make test-windows: the test suite of the Windows build under Wine. Each
# test program runs through CTest's emulator (wine) in a private prefix;
# GUI tests run on Qt's offscreen platform. The tests that cannot run under
# Wine are listed, with their reasons, in tests/wine-exclusions.txt.
source "$(dirname "$0")/common.sh"
source "$WIN_SCRIPTS/wine-env.sh"
build_dir=$(cd "${1:-build-windows}" && pwd)
wine_env "$build_dir/wineprefix"

echo "Left out under Wine (tests/wine-exclusions.txt):"
grep -v '^#' "$WIN_ROOT/tests/wine-exclusions.txt" | sed '/^$/d;s/^/  /' || echo "  (none)"
cd "$build_dir"
rc=0
ctest --output-on-failure -j "${TEST_JOBS:-$WIN_JOBS}" "${@:2}" || rc=$?
wineserver -k 2>/dev/null || true
exit $rc
