#!/usr/bin/env bash
# Measures a hybrid judgement run end to end on PDFs whose text is known
# (a folder with pdf/*.pdf and truth.txt, like tests/fixtures/producers):
# extract, merge, judge --mode hybrid against a loopback fake LLM that
# answers every question from the truth, finalize; prints per PDF the share
# of the questions sent to the LLM, the local verdicts the truth confirms
# and the word spaces of the final text.
#
#   scripts/eval-hybrid.sh FIXTURES [CLI] [--mode hybrid|llm|local]
#
# CLI defaults to build/xhtmlprep-cli. A one-off tool, outside `make test`
# and CI; it needs python3 (standard library only). Longer PDFs of the same
# producers: put a source.txt beside a copy of tests/fixtures/producers/render.py
# and run it there (scripts/make-producer-fixtures.sh installs the producers).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
[[ $# -ge 1 ]] || { echo "usage: $0 FIXTURES [CLI] [--mode hybrid|llm|local]" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is missing: apt-get install python3" >&2; exit 1; }
fixtures="$1"
shift
cli="$root/build/xhtmlprep-cli"
if [[ $# -ge 1 && "$1" != --* ]]; then
    cli="$1"
    shift
fi
[[ -x "$cli" ]] || { echo "$cli not found: build it with: cmake --build build --target xhtmlprep-cli" >&2; exit 2; }
exec python3 "$here/eval_hybrid.py" "$fixtures" "$(realpath "$cli")" "$@"
