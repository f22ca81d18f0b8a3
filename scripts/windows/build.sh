#!/usr/bin/env bash
# make windows: the Windows programs (xhtmlprep.exe, xhtmlprep-cli.exe,
# xhtmlprep-cli-llm.exe and the tests) cross-built with MinGW-w64 into
# BUILD_DIR (default build-windows). The libraries come from Debian's source
# packages and are built once into the cache (scripts/windows/*.sh); a warm
# run only builds the program.
source "$(dirname "$0")/common.sh"
build_dir=${1:-build-windows}
cd "$WIN_ROOT"

"$WIN_SCRIPTS/setup-host.sh"
"$WIN_SCRIPTS/qtbase.sh"
"$WIN_SCRIPTS/deps.sh"
"$WIN_SCRIPTS/translations.sh"
"$WIN_SCRIPTS/notices.sh"

if [ ! -f "$build_dir/build.ninja" ]; then
  win_cmake -S . -B "$build_dir" -DCMAKE_INSTALL_PREFIX=/xhtmlprep \
    -DCMAKE_PREFIX_PATH="$WIN_PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DXHTMLPREP_BUILD_BENCH=OFF ${XHTMLPREP_WINDOWS_CMAKE_FLAGS:-}
fi
cmake --build "$build_dir" -j "$WIN_JOBS"
log "built: $build_dir/xhtmlprep.exe $build_dir/xhtmlprep-cli.exe $build_dir/xhtmlprep-cli-llm.exe"
