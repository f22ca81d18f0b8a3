#!/usr/bin/env bash
# nlohmann-json 3.11.2 for Windows: header-only; installs the headers, the
# CMake config (find_package(nlohmann_json): nlohmann_json::nlohmann_json)
# and nlohmann_json.pc under share/.
source "$(dirname "$0")/common.sh"
win_is_built nlohmann-json3 && exit 0
src=$(win_source nlohmann-json3)
build="$WIN_WORK/nlohmann-json3-build"
rm -rf "$build"  # a fresh tree: no cache entry from another prefix or version
log "nlohmann-json: install"
win_cmake -S "$src" -B "$build" -DJSON_BuildTests=OFF -DJSON_Install=ON \
  -DJSON_MultipleHeaders=ON \
  >"$WIN_WORK/nlohmann-json3-configure.log" 2>&1 \
  || { tail -40 "$WIN_WORK/nlohmann-json3-configure.log"; exit 1; }
cmake --install "$build" >/dev/null
win_mark_built nlohmann-json3
