#!/usr/bin/env bash
# Builds every third-party library of the Windows program except qtbase
# (qtbase.sh) into $WIN_PREFIX, in dependency order, Leptonica and Tesseract
# for OCR included; a library already built for its pinned version is
# skipped. The host needs setup-host.sh first.
# JOBS=N sets the parallel jobs (default: all cores).
source "$(dirname "$0")/common.sh"
for tool in "$WIN_CC" "$WIN_CXX" cmake ninja make pkg-config dpkg-source; do
  command -v "$tool" >/dev/null || { log "missing $tool: run scripts/windows/setup-host.sh"; exit 1; }
done
LIBS=(zlib libjpeg-turbo openjpeg jbig2dec gumbo freetype harfbuzz mupdf
      curl googletest nlohmann-json cpp-httplib leptonica tesseract hunspell)
for lib in "${LIBS[@]}"; do
  start=$SECONDS
  "$WIN_SCRIPTS/$lib.sh"
  [ $((SECONDS - start)) -lt 2 ] || log "$lib: $((SECONDS - start)) s"
done
log "libraries ready in $WIN_PREFIX"
