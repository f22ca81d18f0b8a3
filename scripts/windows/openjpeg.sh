#!/usr/bin/env bash
# OpenJPEG 2.5.0 for Windows: static libopenjp2.a + libopenjp2.pc. A static
# openjp2 needs OPJ_STATIC where openjpeg.h is included (else it declares
# dllimport); the installed .pc carries it.
source "$(dirname "$0")/common.sh"
win_is_built openjpeg2 && exit 0
src=$(win_source openjpeg2)
build="$WIN_WORK/openjpeg2-build"
win_configure openjpeg2 "$src" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
sed -i 's|^Cflags: .*|& -DOPJ_STATIC|' "$WIN_PREFIX/lib/pkgconfig/libopenjp2.pc"
win_pc_static libopenjp2
win_mark_built openjpeg2
