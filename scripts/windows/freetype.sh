#!/usr/bin/env bash
# FreeType 2.12.1 for Windows: static libfreetype.a + freetype2.pc and CMake
# config, with zlib (from this prefix) for compressed fonts; no PNG, bzip2,
# Brotli or HarfBuzz (MuPDF shapes with HarfBuzz itself).
source "$(dirname "$0")/common.sh"
win_is_built freetype && exit 0
src=$(win_source freetype)
build="$WIN_WORK/freetype-build"
win_configure freetype "$src" -DBUILD_SHARED_LIBS=OFF \
  -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_BZIP2=ON \
  -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON \
  -DZLIB_LIBRARY="$WIN_PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$WIN_PREFIX/include"
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
win_mark_built freetype
