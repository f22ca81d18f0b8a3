#!/usr/bin/env bash
# Leptonica 1.82.0 (Debian source package leptonlib) for Windows, for OCR:
# static library, lept.pc and CMake config. No image file formats: the
# program hands Tesseract MuPDF's grey pixmaps in memory, so leptonica's
# stubs for PNG, JPEG, TIFF, GIF, WebP and JPEG 2000 are enough. Two costs,
# both only on stderr: Tesseract keeps each text line as an in-memory PNG,
# which without libpng becomes BMP with a leptonica warning per line, and
# its debug font (bmfCreate, TIFF data) fails with four error lines per
# engine; setMsgSeverity(L_SEVERITY_NONE) silences both.
source "$(dirname "$0")/common.sh"
win_is_built leptonlib && exit 0
src=$(win_source leptonlib)
build="$WIN_WORK/leptonlib-build"
off=()
for pkg in GIF JPEG PNG TIFF ZLIB PkgConfig; do off+=("-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON"); done
win_configure leptonlib "$src" -DBUILD_SHARED_LIBS=OFF -DSW_BUILD=OFF -DBUILD_PROG=OFF \
  "${off[@]}" -DWEBP_LIBRARY=NOTFOUND -DWEBPMUX_LIBRARY=NOTFOUND -DJP2K_LIBRARY=NOTFOUND
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
win_mark_built leptonlib
