#!/usr/bin/env bash
# Regenerates the OCR fixtures in tests/fixtures/ocr/ from truth.txt: pages
# that are only a picture of the text (300 dpi black and white, the same
# turned by 1 degree, 150 dpi grey) and mixed.pdf (text, picture, text). The
# PDFs are committed; make test reads them and never runs this script.
# Needs qt6-base-dev and mupdf-tools (from install-deps.sh), fonts-nanum
# and python3.
set -euo pipefail

for p in fonts-nanum python3 mupdf-tools; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$p"
  fi
done

HERE="$(cd "$(dirname "$0")/../tests/fixtures/ocr" && pwd)"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

g++ -std=c++20 -fPIC -O1 "$HERE/render_scans.cpp" -o "$TMP/render_scans" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$TMP/render_scans" "$HERE/truth.txt" "$TMP"
/usr/bin/python3 "$HERE/wrap_scans.py" "$TMP"
mutool merge -o "$HERE/mixed.pdf" "$TMP/text.pdf" "$HERE/scan-300.pdf" "$TMP/text.pdf"
ls -l "$HERE"/*.pdf
