#!/usr/bin/env bash
# qtbase 6.4.2 for Windows: Core, Gui, Widgets, Concurrent, Test and the
# windows/offscreen platform plugins, with Qt's bundled freetype, harfbuzz,
# libpng, zlib, pcre2 and double-conversion. Debian's own host Qt of the same
# version provides moc, rcc and uic (QT_HOST_PATH). Cold: about 75 minutes
# on 2 cores.
source "$(dirname "$0")/common.sh"
win_is_built qt6-base && exit 0
src=$(win_source qt6-base)
build="$WIN_WORK/qt6-base-build"
mkdir -p "$build"
log "qtbase: configure"
# Off: what the program does not use. opengl=no (not FEATURE_opengl alone, which
# leaves dynamicgl on); tabletevent needs src/3rdparty/wintab, which Debian's
# tarball drops; direct2d stays on, qwindows.dll does not link without it.
win_cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=OFF \
  -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF \
  -DFEATURE_glib=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_fontconfig=OFF -DFEATURE_zstd=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_openssl=OFF >"$build/configure.log" 2>&1 \
  || { tail -40 "$build/configure.log"; exit 1; }
log "qtbase: build"
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build"
win_mark_built qt6-base
