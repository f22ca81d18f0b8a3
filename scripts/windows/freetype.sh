#!/usr/bin/env bash
# FreeType 2.12.1 for Windows: static libfreetype.a + freetype2.pc and CMake
# config, with zlib (from this prefix) for compressed fonts; no PNG, bzip2,
# Brotli or HarfBuzz (MuPDF shapes with HarfBuzz itself).
source "$(dirname "$0")/common.sh"
win_is_built freetype && exit 0
src=$(win_source freetype)
build="$WIN_WORK/freetype-build"
rm -rf "$build"  # a fresh tree: no cache entry from another prefix or version
log "freetype: build"
win_cmake -S "$src" -B "$build" -DBUILD_SHARED_LIBS=OFF \
  -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BZIP2=ON \
  -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON \
  -DZLIB_LIBRARY="$WIN_PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$WIN_PREFIX/include" \
  >"$WIN_WORK/freetype-configure.log" 2>&1 \
  || { tail -40 "$WIN_WORK/freetype-configure.log"; exit 1; }
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
win_mark_built freetype
