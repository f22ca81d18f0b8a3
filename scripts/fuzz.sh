#!/usr/bin/env bash
# Runs the fuzz targets of a build folder.
#   fuzz.sh replay BUILD CORPUS          every seed file once (no fuzzing)
#   fuzz.sh run BUILD CORPUS SECONDS     libFuzzer, SECONDS per target
# Seeds: CORPUS/<target>/; the extraction also takes tests/fixtures/damaged.
# New inputs a run finds go to BUILD/corpus/<target>/, crashes and slow
# inputs to BUILD/artifacts/.
set -euo pipefail
mode=$1 build=$2 corpus=$3 seconds=${4:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for exe in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds=()
  if [ -d "$corpus/$name" ]; then seeds+=("$corpus/$name"); fi
  if [ "$name" = fuzz_extraction ]; then seeds+=("$root/tests/fixtures/damaged"); fi
  start=$(date +%s)
  if [ "$mode" = replay ]; then
    "$exe" "${seeds[@]}" || status=1
  else
    mkdir -p "$build/corpus/$name" "$build/artifacts"
    "$exe" "$build/corpus/$name" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" 2>"$build/artifacts/$name.log" || status=1
    grep -E '^(Done [0-9]+ runs|stat::new_units_added)' "$build/artifacts/$name.log" | sed "s/^/  $name /" || true
    if grep -q 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error\|SUMMARY' "$build/artifacts/$name.log"; then
      echo "  $name: FINDING, see $build/artifacts/$name.log"; status=1
    fi
  fi
  echo "$name: $(( $(date +%s) - start )) s"
done
exit $status
