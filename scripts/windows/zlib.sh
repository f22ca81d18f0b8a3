#!/usr/bin/env bash
# zlib 1.2.13 for Windows, static only (libz.a + zlib.pc). Debian's dfsg
# tarball lacks win32/zlib1.rc, so the DLL target cannot build; the static
# one is all the other libraries and the program need.
source "$(dirname "$0")/common.sh"
win_is_built zlib && exit 0
src=$(win_source zlib)
build="$WIN_WORK/zlib-build"
win_configure zlib "$src"
cmake --build "$build" -j "$WIN_JOBS" --target zlibstatic
mkdir -p "$WIN_PREFIX/lib/pkgconfig" "$WIN_PREFIX/include"
install -m 644 "$build/libzlibstatic.a" "$WIN_PREFIX/lib/libz.a"
install -m 644 "$src/zlib.h" "$build/zconf.h" "$WIN_PREFIX/include/"
install -m 644 "$build/zlib.pc" "$WIN_PREFIX/lib/pkgconfig/zlib.pc"
win_mark_built zlib
