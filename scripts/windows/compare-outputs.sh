#!/usr/bin/env bash
# The Windows xhtmlprep-cli.exe (under Wine) and the Linux xhtmlprep-cli
# give the same bytes, but for CR LF line endings, for extract, merge and
# judge (against the fake LLM endpoint) on every PDF of the producer and
# damaged-file corpus, with the same exit codes; and for merge, the local
# judge (judge --mode local, judge --mode hybrid against the fake endpoint)
# and jsonl of each judged document on the spacing samples of real prose,
# where the judges' summaries on stderr must match too and the Windows
# local judge must have answered from its dictionary.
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

# run_both NAME "COMMAND [OPTION...]" IN_LINUX IN_WINDOWS [stderr]: the
# command on both sides; compares exit codes and (when written) the outputs
# without CR, and with "stderr" the standard error streams too (for
# messages that name no path).
differences=0
compared=0
run_both() {
  local name=$1 in_l=$3 in_w=$4 with_err=${5:-}
  local -a cmd
  read -r -a cmd <<<"$2"
  local out_l="$work/linux/$name" out_w="$work/windows/$name"
  local rc_l=0 rc_w=0
  "$linux_build/xhtmlprep-cli" --config-dir "$work/linux" "${cmd[@]}" "$in_l" "$out_l" \
    >/dev/null 2>"$out_l.err" || rc_l=$?
  wine "$win_build/xhtmlprep-cli.exe" --config-dir "$(winpath "$work/windows")" "${cmd[@]}" \
    "$(winpath "$in_w")" "$(winpath "$out_w")" >/dev/null 2>"$out_w.err" || rc_w=$?
  compared=$((compared + 1))
  if [ "$rc_l" != "$rc_w" ]; then
    log "DIFFERENT exit code: ${cmd[*]} $name: Linux $rc_l, Windows $rc_w"
    differences=$((differences + 1))
  elif [ -f "$out_l" ] || [ -f "$out_w" ]; then
    if ! cmp -s "$out_l" <(tr -d '\r' <"$out_w" 2>/dev/null); then
      log "DIFFERENT output: ${cmd[*]} $name"
      differences=$((differences + 1))
    fi
  fi
  if [ "$with_err" = stderr ] && ! cmp -s "$out_l.err" <(tr -d '\r' <"$out_w.err"); then
    log "DIFFERENT stderr: ${cmd[*]} $name: Linux '$(cat "$out_l.err")', Windows '$(tr -d '\r' <"$out_w.err")'"
    differences=$((differences + 1))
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
# The spacing samples of real prose: the local judge (document, dictionary,
# rules) without a request and, in hybrid mode, with the fake endpoint
# answering what it leaves; then the JSONL export of each judged document.
dictionary_answers=0
for raw in tests/fixtures/spacing/*_raw.xhtml; do
  [ -f "$raw" ] || continue
  base=spacing-$(basename "$raw" _raw.xhtml)
  run_both "$base.merged.xhtml" merge "$PWD/$raw" "$PWD/$raw"
  [ -f "$work/linux/$base.merged.xhtml" ] || { log "merge of $raw wrote nothing"; differences=$((differences + 1)); continue; }
  for mode in local hybrid; do
    judged=$base.$mode.xhtml
    run_both "$judged" "judge --mode $mode" "$work/linux/$base.merged.xhtml" "$work/windows/$base.merged.xhtml" stderr
    [ -f "$work/linux/$judged" ] || { log "judge --mode $mode of $raw wrote nothing"; differences=$((differences + 1)); continue; }
    run_both "$base.$mode.jsonl" jsonl "$work/linux/$judged" "$work/windows/$judged"
  done
  n=$(grep -o 'data-source="dictionary"' "$work/windows/$base.local.xhtml" 2>/dev/null | wc -l || true)
  log "spacing sample $base: Windows local judge: $(tr -d '\r' <"$work/windows/$base.local.xhtml.err")"
  dictionary_answers=$((dictionary_answers + n))
done
if ls tests/fixtures/spacing/*_raw.xhtml >/dev/null 2>&1 && [ "$dictionary_answers" -eq 0 ]; then
  log "the Windows local judge gave no dictionary verdict on the spacing samples: its dictionary did not load"
  differences=$((differences + 1))
fi

if [ "$differences" -gt 0 ]; then
  log "$differences of $compared runs differ between Windows and Linux"
  exit 1
fi
log "Windows and Linux give the same outputs (but CR LF) in all $compared runs ($dictionary_answers dictionary verdicts of the Windows local judge on the spacing samples)"
