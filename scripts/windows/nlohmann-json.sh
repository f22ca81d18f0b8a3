#!/usr/bin/env bash
# nlohmann-json 3.11.2 for Windows: header-only; installs the headers, the
# CMake config (find_package(nlohmann_json): nlohmann_json::nlohmann_json)
# and nlohmann_json.pc under share/.
source "$(dirname "$0")/common.sh"
win_is_built nlohmann-json3 && exit 0
src=$(win_source nlohmann-json3)
build="$WIN_WORK/nlohmann-json3-build"
win_configure nlohmann-json3 "$src" -DJSON_BuildTests=OFF -DJSON_Install=ON \
  -DJSON_MultipleHeaders=ON
cmake --install "$build" >/dev/null
win_mark_built nlohmann-json3
