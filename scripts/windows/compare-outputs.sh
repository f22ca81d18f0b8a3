#!/usr/bin/env bash
# The Windows xhtmlprep-cli.exe (under Wine) and the Linux xhtmlprep-cli
# give the same bytes, but for CR LF line endings, for extract, merge and
# judge (against the fake LLM endpoint) on every PDF of the producer and
# damaged-file corpus, with the same exit codes.
# Usage: compare-outputs.sh WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
source "$(dirname "$0")/common.sh"
source "$WIN_SCRIPTS/wine-env.sh"
win_build=$(cd "${1:-build-windows}" && pwd)
linux_build=${2:-$WIN_ROOT/build}
cd "$WIN_ROOT"

# The Linux programs and the fake endpoint (the Linux build's test support).
[ -f "$linux_build/build.ninja" ] || cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXHTMLPREP_BUILD_BENCH=OFF >/dev/null
cmake --build "$linux_build" -j "$WIN_JOBS" --target xhtmlprep-cli xhtmlprep-cli-llm xhtmlprep-fake-llm >/dev/null
wine_env "$win_build/wineprefix"

work=$(mktemp -d)
server_in="$work/server.in"
mkfifo "$server_in"
"$linux_build/tests/xhtmlprep-fake-llm" <"$server_in" >"$work/port" &
server=$!
exec 3>"$server_in"
trap 'exec 3>&-; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")
[ -n "$port" ] || { log "the fake endpoint did not start"; exit 1; }

for side in linux windows; do
  mkdir -p "$work/$side"
  printf '{\n    "api_url": "http://127.0.0.1:%s/api/generate",\n    "model_name": "compare"\n}\n' "$port" \
    >"$work/$side/settings.json"
done
winpath() { echo "Z:${1//\//\\}"; }
export XHTMLPREP_API_KEY=compare-key

# run_both NAME COMMAND IN OUT: the command on both sides; compares exit
# codes and (when written) the outputs without CR.
differences=0
compared=0
run_both() {
  local name=$1 cmd=$2 in_l=$3 in_w=$4
  local out_l="$work/linux/$name" out_w="$work/windows/$name"
  local rc_l=0 rc_w=0
  "$linux_build/xhtmlprep-cli" --config-dir "$work/linux" "$cmd" "$in_l" "$out_l" >/dev/null 2>&1 || rc_l=$?
  wine "$win_build/xhtmlprep-cli.exe" --config-dir "$(winpath "$work/windows")" "$cmd" \
    "$(winpath "$in_w")" "$(winpath "$out_w")" >/dev/null 2>&1 || rc_w=$?
  compared=$((compared + 1))
  if [ "$rc_l" != "$rc_w" ]; then
    log "DIFFERENT exit code: $cmd $name: Linux $rc_l, Windows $rc_w"
    differences=$((differences + 1))
  elif [ -f "$out_l" ] || [ -f "$out_w" ]; then
    if ! cmp -s "$out_l" <(tr -d '\r' <"$out_w" 2>/dev/null); then
      log "DIFFERENT output: $cmd $name"
      differences=$((differences + 1))
    fi
  fi
}

for pdf in tests/fixtures/producers/pdf/*.pdf tests/fixtures/damaged/*.pdf; do
  base=$(basename "$pdf" .pdf)-$(basename "$(dirname "$pdf")")
  run_both "$base.raw.xhtml" extract "$PWD/$pdf" "$PWD/$pdf"
  [ -f "$work/linux/$base.raw.xhtml" ] || continue
  run_both "$base.merged.xhtml" merge "$work/linux/$base.raw.xhtml" "$work/windows/$base.raw.xhtml"
  [ -f "$work/linux/$base.merged.xhtml" ] || continue
  run_both "$base.judged.xhtml" judge "$work/linux/$base.merged.xhtml" "$work/windows/$base.merged.xhtml"
done
if [ "$differences" -gt 0 ]; then
  log "$differences of $compared runs differ between Windows and Linux"
  exit 1
fi
log "Windows and Linux give the same outputs (but CR LF) in all $compared runs"
