#!/usr/bin/env bash
# Regenerates the text-layer fixtures in tests/fixtures/textlayer/: a PDF
# written by Qt with NanumGothic (every space mapped to U+0001), a PDF whose
# glyphs have no Unicode values on two of its three pages, and a PDF whose
# ToUnicode map contradicts its standard glyph names. The PDFs are committed;
# make test reads them and never runs this script.
# Needs qt6-base-dev (from install-deps.sh), fonts-nanum and python3.
set -euo pipefail

for p in fonts-nanum python3; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$p"
  fi
done

HERE="$(cd "$(dirname "$0")/../tests/fixtures/textlayer" && pwd)"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

g++ -std=c++20 -fPIC -O1 "$HERE/qt_nanum.cpp" -o "$TMP/qt_nanum" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$TMP/qt_nanum" "$HERE/nanum-qt.pdf"
/usr/bin/python3 "$HERE/make_type3.py"
ls -l "$HERE"/*.pdf
