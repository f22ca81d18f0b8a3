# Shared by the scripts that build the Windows (MinGW-w64) libraries.
# Sourced, not run. Every library comes from Debian 12's own source package,
# pinned to the version the Linux build links; results land in a cache
# outside the checkout, one prefix per set of versions, and a library that
# is already there is not built again.
set -euo pipefail

WIN_TRIPLET=x86_64-w64-mingw32
WIN_SCRIPTS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WIN_ROOT="$(cd "$WIN_SCRIPTS/../.." && pwd)"
WIN_CACHE="${XHTMLPREP_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/xhtmlprep-mingw}"
WIN_SRC="$WIN_CACHE/src"          # Debian source packages (.dsc, .orig, .debian)
WIN_WORK="$WIN_CACHE/work"        # unpacked sources and build trees
WIN_JOBS="${JOBS:-$(nproc)}"
WIN_TOOLCHAIN="$WIN_ROOT/cmake/mingw-w64-x86_64.cmake"

# Debian 12 versions; the prefix is keyed by all of them, so a change of any
# one starts a new prefix instead of mixing builds.
declare -A WIN_VERSIONS=(
  [qt6-base]=6.4.2+dfsg-10
  [mupdf]=1.21.1+ds2-1+deb12u1
  [freetype]=2.12.1+dfsg-5+deb12u4
  [harfbuzz]=6.0.0+dfsg-3
  [libjpeg-turbo]=1:2.1.5-2
  [openjpeg2]=2.5.0-2+deb12u3
  [jbig2dec]=0.19-3+deb12u1
  [zlib]=1:1.2.13.dfsg-1
  [curl]=7.88.1-10+deb12u15
  [googletest]=1.12.1-0.2
  [nlohmann-json3]=3.11.2-2
  [cpp-httplib]=0.11.4+ds-1+deb12u1
  [gumbo-parser]=0.10.1+dfsg-5
  [tesseract]=5.3.0-2
  [leptonlib]=1.82.0-3
  [hunspell]=1.7.1-1
  [qt6-translations]=6.4.2-1
)

win_versions_key() {
  local k
  for k in $(printf '%s\n' "${!WIN_VERSIONS[@]}" | sort); do
    printf '%s=%s\n' "$k" "${WIN_VERSIONS[$k]}"
  done | sha256sum | cut -c1-12
}
WIN_PREFIX="${XHTMLPREP_MINGW_PREFIX:-$WIN_CACHE/prefix-$(win_versions_key)}"

log() { printf '[windows] %s\n' "$*" >&2; }

# done-stamp per library and version: a finished library is skipped
win_stamp() { echo "$WIN_PREFIX/.stamps/$1-${WIN_VERSIONS[$1]//[:+]/_}"; }
win_is_built() { [ -f "$(win_stamp "$1")" ]; }
win_mark_built() { mkdir -p "$WIN_PREFIX/.stamps"; touch "$(win_stamp "$1")"; }

# Unpacks Debian's source package NAME (pinned version) into $WIN_WORK/NAME
# and prints that folder. Downloads it from the Debian archive first when it
# is not in the cache; needs a deb-src line (scripts/windows/setup-host.sh).
win_source() {
  local name=$1 version=${WIN_VERSIONS[$1]}
  local upstream=${version#*:}
  local dsc="$WIN_SRC/${name}_${upstream}.dsc"
  mkdir -p "$WIN_SRC" "$WIN_WORK"
  if [ ! -f "$dsc" ]; then
    log "fetching Debian source $name=$version"
    (cd "$WIN_SRC" && apt-get source --download-only "$name=$version" >&2)
  fi
  local dir="$WIN_WORK/$name-$upstream"   # a new version unpacks anew
  if [ ! -d "$dir" ]; then
    rm -rf "$dir.tmp"
    dpkg-source --no-check -x "$dsc" "$dir.tmp" >&2
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

# cmake for the Windows target with the project's toolchain file
win_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DXHTMLPREP_MINGW_PREFIX="$WIN_PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" -DCMAKE_BUILD_TYPE=Release "$@"
}

# win_configure NAME SRC CMAKE_ARGS...: configures the CMake project SRC for
# Windows in a fresh build tree $WIN_WORK/NAME-build (so no cache entry of
# another prefix or version survives), its output in NAME-configure.log,
# shown when it fails.
win_configure() {
  local name=$1 src=$2; shift 2
  local build="$WIN_WORK/$name-build" configure_log="$WIN_WORK/$name-configure.log"
  rm -rf "$build"
  log "$name: build"
  win_cmake -S "$src" -B "$build" "$@" >"$configure_log" 2>&1 || { tail -40 "$configure_log"; return 1; }
}

# Compilers for the libraries built without CMake (plain make or by hand).
WIN_CC=$WIN_TRIPLET-gcc-posix
WIN_CXX=$WIN_TRIPLET-g++-posix
WIN_AR=$WIN_TRIPLET-gcc-ar-posix

# Fills a pkg-config template (autoconf-style @prefix@ ... placeholders) for
# $WIN_PREFIX: win_pc TEMPLATE NAME VERSION [LIBS.PRIVATE]
win_pc() {
  mkdir -p "$WIN_PREFIX/lib/pkgconfig"
  sed -e "s|@prefix@|$WIN_PREFIX|; s|@exec_prefix@|\${prefix}|" \
      -e "s|@libdir@|\${exec_prefix}/lib|; s|@includedir@|\${prefix}/include|" \
      -e "s|@VERSION@|$3|; s|@PACKAGE_VERSION@|$3|; s|@LIBS@|${4:-}|" \
      "$1" >"$WIN_PREFIX/lib/pkgconfig/$2.pc"
}

# A static library's .pc lists its private dependencies as public ones, so a
# consumer that does not ask pkg-config for --static still links them:
# win_pc_static NAME...
win_pc_static() {
  local name pc priv
  for name in "$@"; do
    pc="$WIN_PREFIX/lib/pkgconfig/$name.pc"
    priv=$(sed -n 's/^Libs\.private: *//p' "$pc")
    sed -i -e "s|^\(Libs: .*\)|\1 $priv|" -e '/^Libs\.private:/d' \
      -e 's/^Requires\.private:/Requires:/' "$pc"
  done
}

# Compiles the C sources FILES in parallel into the static library
# $WIN_PREFIX/lib/libNAME.a: win_static_c NAME "CFLAGS" FILES...
# (CFLAGS is one word-split string; no flag here holds a space).
win_static_c() {
  local name=$1 obj="$WIN_WORK/$1-obj"
  export WIN_C_FLAGS=$2 WIN_C_OBJ=$obj WIN_CC
  shift 2
  rm -rf "$obj"; mkdir -p "$obj" "$WIN_PREFIX/lib"
  printf '%s\n' "$@" | xargs -P "$WIN_JOBS" -I{} bash -c \
    '"$WIN_CC" $WIN_C_FLAGS -c "$1" -o "$WIN_C_OBJ/$(basename "$1" .c).o"' _ {}
  rm -f "$WIN_PREFIX/lib/lib$name.a"
  "$WIN_AR" rcs "$WIN_PREFIX/lib/lib$name.a" "$obj"/*.o
}
