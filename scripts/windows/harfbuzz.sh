#!/usr/bin/env bash
# HarfBuzz 6.0.0 for Windows: static libharfbuzz.a and libharfbuzz-subset.a
# with harfbuzz.pc / harfbuzz-subset.pc, FreeType support on (as Debian's),
# no glib, ICU, graphite, Uniscribe or DirectWrite.
source "$(dirname "$0")/common.sh"
win_is_built harfbuzz && exit 0
src=$(win_source harfbuzz)
build="$WIN_WORK/harfbuzz-build"
win_configure harfbuzz "$src" -DBUILD_SHARED_LIBS=OFF -DHB_BUILD_SUBSET=ON \
  -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
  -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_GDI=OFF \
  -DHB_HAVE_DIRECTWRITE=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_TESTS=OFF \
  -DCMAKE_PREFIX_PATH="$WIN_PREFIX"
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
# libharfbuzz-subset compiles a few of libharfbuzz's own sources again (hidden
# inside a DLL, they clash as static archives): drop those objects, since
# harfbuzz-subset.pc always links libharfbuzz.a, whose harfbuzz.cc has them.
sub="$WIN_PREFIX/lib/libharfbuzz-subset.a"
for obj in $("$WIN_AR" t "$sub"); do
  if grep -q "^#include \"${obj%.obj}\"" "$src/src/harfbuzz.cc"; then
    "$WIN_AR" d "$sub" "$obj"
  fi
done
win_pc_static harfbuzz
win_mark_built harfbuzz
