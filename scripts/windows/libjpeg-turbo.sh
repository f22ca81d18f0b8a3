#!/usr/bin/env bash
# libjpeg-turbo 2.1.5 for Windows: static libjpeg.a + libjpeg.pc (the libjpeg
# v6b API MuPDF uses). No SIMD: it needs nasm and gains nothing here.
source "$(dirname "$0")/common.sh"
win_is_built libjpeg-turbo && exit 0
src=$(win_source libjpeg-turbo)
build="$WIN_WORK/libjpeg-turbo-build"
win_configure libjpeg-turbo "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
cmake --build "$build" -j "$WIN_JOBS" --target jpeg-static
# only the library, its headers and .pc (an install would add the tools)
mkdir -p "$WIN_PREFIX/include" "$WIN_PREFIX/lib/pkgconfig"
install -m 644 "$build/libjpeg.a" "$WIN_PREFIX/lib/"
install -m 644 "$src/jpeglib.h" "$src/jerror.h" "$src/jmorecfg.h" \
  "$build/jconfig.h" "$WIN_PREFIX/include/"
install -m 644 "$build/pkgscripts/libjpeg.pc" "$WIN_PREFIX/lib/pkgconfig/"
win_mark_built libjpeg-turbo
