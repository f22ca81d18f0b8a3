#!/usr/bin/env bash
# libcurl 7.88.1 for Windows: static libcurl.a with its CMake config
# (find_package(CURL) gives CURL::libcurl, which carries CURL_STATICLIB and
# the Windows system libraries) and libcurl.pc. TLS by Schannel, Windows'
# own, so no OpenSSL ships; international names by WinIDN; HTTP(S) only.
# No zlib: the program asks for no compressed responses.
source "$(dirname "$0")/common.sh"
win_is_built curl && exit 0
src=$(win_source curl)
build="$WIN_WORK/curl-build"
win_configure curl "$src" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON -DENABLE_UNICODE=ON \
  -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF
cmake --build "$build" -j "$WIN_JOBS"
cmake --install "$build" >/dev/null
# libcurl.pc as a static consumer needs it: CURL_STATICLIB (else curl.h
# declares dllimport) and the system libraries, without the compiler's own
# runtime libraries CMake lists in Libs.private.
sed -i -e 's|^Cflags: .*|& -DCURL_STATICLIB|' -e '/^Libs\.private:/d' \
  -e 's|^Libs: .*|Libs: -L${libdir} -lcurl -lwinmm -lws2_32 -lnormaliz -ladvapi32 -lcrypt32 -lbcrypt|' \
  "$WIN_PREFIX/lib/pkgconfig/libcurl.pc"
win_mark_built curl
