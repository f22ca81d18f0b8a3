#!/usr/bin/env bash
# Tesseract 5.3.0 for Windows, for OCR: static libtesseract with
# tesseract.pc and CMake config, on the static Leptonica of this prefix.
# Only the library: no training tools, ScrollView, libarchive, libcurl,
# libtiff or OpenMP; the legacy engine stays in, as in Debian's build.
# No -march=native (the result runs on other machines); the AVX/FMA/SSE
# kernels are still built and picked at run time. GCC for 64-bit Windows
# can spill AVX values with aligned moves to stack slots it does not align
# to 32 bytes; the 5.3.0 kernels built here have no such spill (objdump),
# but the assembler is told to emit unaligned moves so a change of compiler
# or flags cannot bring the crash back.
source "$(dirname "$0")/common.sh"
win_is_built tesseract && exit 0
win_is_built leptonlib || { log "tesseract needs leptonica.sh first"; exit 1; }
src=$(win_source tesseract)
build="$WIN_WORK/tesseract-build"
# MinGW's import library is libws2_32.a; the name Ws2_32 only links on a
# case-insensitive file system
sed -i 's/set(LIB_Ws2_32 Ws2_32)/set(LIB_Ws2_32 ws2_32)/' "$src/CMakeLists.txt"
win_configure tesseract "$src" -DBUILD_SHARED_LIBS=OFF -DSW_BUILD=OFF \
  -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF -DGRAPHICS_DISABLED=ON \
  -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON -DOPENMP_BUILD=OFF -DENABLE_LTO=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCOMPILER_SUPPORTS_MARCH_NATIVE=OFF \
  -DCMAKE_C_FLAGS="-Wa,-muse-unaligned-vector-move" \
  -DCMAKE_CXX_FLAGS="-Wa,-muse-unaligned-vector-move" \
  -DLeptonica_DIR="$WIN_PREFIX/lib/cmake/leptonica"
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
win_pc_static tesseract
sed -i 's|^Libs: .*|& -lws2_32|' "$WIN_PREFIX/lib/pkgconfig/tesseract.pc"
win_mark_built tesseract
