#!/usr/bin/env bash
# CTest's emulator for the Windows test programs: wine, with the program's
# output going through a file. Wine's desktop process (explorer.exe) is
# started by the first program that needs it, inherits that program's
# standard output and lives while any program uses the desktop: were that
# output CTest's pipe, CTest would wait for the desktop to end, and a short
# test would last as long as the longest one running beside it.
out=$(mktemp) || exit 1
pid=
# CTest's timeout ends this script: the test program ends with it.
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null' TERM INT
wine "$@" >"$out" 2>&1 &
pid=$!
wait "$pid"
rc=$?
cat "$out"
rm -f "$out"
exit "$rc"
