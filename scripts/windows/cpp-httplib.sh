#!/usr/bin/env bash
# cpp-httplib 0.11.4 for Windows (the tests' loopback fake servers), used
# header-only: httplib.h + cpp-httplib.pc. Plain HTTP only, so no OpenSSL;
# on Windows it needs Winsock (ws2_32) and crypt32.
source "$(dirname "$0")/common.sh"
win_is_built cpp-httplib && exit 0
src=$(win_source cpp-httplib)
log "cpp-httplib: install"
version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
[ "$version" = 0.11.4 ] || { log "cpp-httplib: httplib.h says version '$version'"; exit 1; }
mkdir -p "$WIN_PREFIX/include" "$WIN_PREFIX/lib/pkgconfig"
install -m 644 "$src/httplib.h" "$WIN_PREFIX/include/"
cat >"$WIN_PREFIX/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$WIN_PREFIX
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header-only)
Version: $version
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir}
PC
win_mark_built cpp-httplib
