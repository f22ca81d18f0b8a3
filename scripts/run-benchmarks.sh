#!/usr/bin/env bash
# Runs every benchmark program of a build folder; each prints its figures
# next to the bound it must meet.
set -uo pipefail
dir=${1:-build-bench}
status=0
for b in "$dir"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || status=1
done
exit $status
