#!/usr/bin/env bash
# GoogleTest 1.12.1 for Windows: static gtest, gtest_main, gmock, gmock_main
# with their CMake config (find_package(GTest): GTest::gtest, GTest::gmock...)
# and .pc files.
source "$(dirname "$0")/common.sh"
win_is_built googletest && exit 0
src=$(win_source googletest)
build="$WIN_WORK/googletest-build"
win_configure googletest "$src" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
  -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
win_mark_built googletest
