#!/usr/bin/env bash
# make test-windows: the test suite of the Windows build under Wine. Each
# test program runs through CTest's emulator (wine) in a private prefix;
# GUI tests run on Qt's offscreen platform. The tests that cannot run under
# Wine are listed, with their reasons, in tests/wine-exclusions.txt. Then
# compare-outputs.sh runs the Windows and the Linux command-line tool on the
# fixture corpus and compares their outputs.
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
# The whole suite (no ctest selection given): the same outputs as the Linux
# build on the fixture corpus, too.
if [ $# -le 1 ]; then
  "$WIN_SCRIPTS/compare-outputs.sh" "$build_dir" || rc=1
fi
exit $rc
