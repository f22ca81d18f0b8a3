#!/usr/bin/env bash
# Hunspell 1.7.1 for Windows, the Korean dictionary's checker: static
# libhunspell-1.7.a, its headers under include/hunspell and a hunspell.pc
# like Debian's own (same name, same library name), so the program's CMake
# finds it with the same pkg-config query on both systems. Only the library:
# no tools, no readline, no gettext.
#
# Hunspell opens .aff and .dic files in myopen() (csutil.cxx): a path that
# starts with \\?\ is read as UTF-8 and opened by its wide name, but only
# for Microsoft's compiler; built with MinGW it would take the narrow path
# in the system code page, and a dictionary in a folder with Hangul (or a
# character beyond the code page) would not be found. MinGW's libstdc++ has
# the same wide ifstream::open, so the condition is widened to every
# Windows compiler; the program passes \\?\ and the absolute UTF-8 path.
source "$(dirname "$0")/common.sh"
win_is_built hunspell && exit 0
src=$(win_source hunspell)
log "hunspell: build"
cd "$src"
grep -q '#if defined(_WIN32) && defined(_MSC_VER)' src/hunspell/csutil.cxx \
  && sed -i 's/#if defined(_WIN32) && defined(_MSC_VER)/#if defined(_WIN32)/' src/hunspell/csutil.cxx
grep -q '^#if defined(_WIN32)$' src/hunspell/csutil.cxx || { log "hunspell: myopen() not where it was expected"; exit 1; }

obj="$WIN_WORK/hunspell-obj"
rm -rf "$obj"; mkdir -p "$obj" "$WIN_PREFIX/lib" "$WIN_PREFIX/include/hunspell"
export WIN_CXX WIN_HS_OBJ=$obj
ls src/hunspell/*.cxx | xargs -P "$WIN_JOBS" -I{} bash -c \
  '"$WIN_CXX" -std=c++11 -O2 -DNDEBUG -DHUNSPELL_STATIC -DBUILDING_LIBHUNSPELL -c "$1" -o "$WIN_HS_OBJ/$(basename "$1" .cxx).o"' _ {}
lib="$WIN_PREFIX/lib/libhunspell-1.7.a"
rm -f "$lib"
"$WIN_AR" rcs "$lib" "$obj"/*.o
(cd src/hunspell && install -m 644 hunspell.hxx hunspell.h hunvisapi.h w_char.hxx atypes.hxx \
  "$WIN_PREFIX/include/hunspell/")
# A static library on Windows: its users must not ask for __declspec(dllimport).
mkdir -p "$WIN_PREFIX/lib/pkgconfig"
cat >"$WIN_PREFIX/lib/pkgconfig/hunspell.pc" <<PC
prefix=$WIN_PREFIX
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: hunspell
Description: Hunspell spellchecking library (static, for Windows)
Version: 1.7.1
Libs: -L\${libdir} -lhunspell-1.7
Cflags: -I\${includedir}/hunspell -DHUNSPELL_STATIC
PC
win_mark_built hunspell
