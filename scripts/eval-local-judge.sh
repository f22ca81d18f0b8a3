#!/usr/bin/env bash
# Measures the local judge end to end through the command-line tool on a
# spacing corpus (scripts/make-spacing-corpus.sh): every raw document is
# merged and judged with `judge --mode local` against a loopback endpoint
# that must get no connection; coverage and precision are printed per habit
# and size, pooled and per source.
#
#   scripts/eval-local-judge.sh CORPUS [CLI] [--jobs N] [--dump FILE]
#
# CLI defaults to build/xhtmlprep-cli. A one-off tool, outside `make test`
# and CI; it needs python3 (standard library only).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
[[ $# -ge 1 ]] || { echo "usage: $0 CORPUS [CLI] [--jobs N] [--dump FILE]" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is missing: apt-get install python3" >&2; exit 1; }
corpus="$1"
shift
cli="$root/build/xhtmlprep-cli"
if [[ $# -ge 1 && "$1" != --* ]]; then
    cli="$1"
    shift
fi
[[ -x "$cli" ]] || { echo "$cli not found: build it with: cmake --build build --target xhtmlprep-cli" >&2; exit 2; }
exec python3 "$here/eval_local_judge.py" "$corpus" "$(realpath "$cli")" "$@"
