#!/usr/bin/env bash
# Takes a screenshot of each tab and dialog under Xvfb, for the README.
#   scripts/screenshots.sh [BUILD_DIR] [OUTDIR]
set -euo pipefail
build=${1:-build}
out=${2:-docs/screenshots}
cmake --build "$build" --target xhtmlprep-screenshots
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/xhtmlprep-screenshots" "$out"
echo "screenshots in $out"
