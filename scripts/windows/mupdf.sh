#!/usr/bin/env bash
# MuPDF 1.21.1 for Windows: static libmupdf.a + libmupdf-third.a, headers
# under include/mupdf, and mupdf.pc listing what a program must link after it.
# As Debian builds it: the system libraries (here: this prefix), no ICC
# colour management and no JavaScript (so no lcms2 or mujs).
#
# Fonts: Debian's +ds2 tarball carries no font files but keeps the generated
# C arrays of the URW Base 14 fonts; the Makefile rebuilds such an array from
# its .cff when the .cff is newer, so each gets an empty .cff dated 2000.
# The CJK fallback is Debian's own DroidSansFallback (fonts-droid-fallback);
# TOFU and TOFU_CJK_EXT leave out the Noto, SIL and Source Han fonts, which
# the tarball does not have either.
source "$(dirname "$0")/common.sh"
win_is_built mupdf && exit 0
for lib in zlib freetype harfbuzz libjpeg-turbo openjpeg2 jbig2dec gumbo-parser; do
  win_is_built "$lib" || { log "mupdf needs $lib first (deps.sh)"; exit 1; }
done
droid=/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf
[ -f "$droid" ] || { log "mupdf: $droid missing (apt-get install fonts-droid-fallback)"; exit 1; }
src=$(win_source mupdf)
cd "$src"
for c in generated/resources/fonts/urw/*.cff.c; do
  cff=${c#generated/}; cff=${cff%.c}
  [ -e "$cff" ] || { : >"$cff"; touch -d 2000-01-01 "$cff"; }
done
touch generated/resources/fonts/urw/*.cff.c
install -p -m 644 "$droid" resources/fonts/droid/DroidSansFallback.ttf

pc() { PKG_CONFIG_LIBDIR="$WIN_PREFIX/lib/pkgconfig" PKG_CONFIG_PATH= pkg-config "$@"; }
out=build/mingw64-cross/release
rm -rf build  # fresh objects: none compiled against another prefix
log "mupdf: build"
make -j "$WIN_JOBS" OS=mingw64-cross build=release libs \
  CC="$WIN_CC" CXX="$WIN_CXX" LD="$WIN_CC" AR="$WIN_AR" \
  USE_SYSTEM_LIBS=yes USE_SYSTEM_MUJS=yes USE_SYSTEM_LCMS2=yes \
  HAVE_X11=no HAVE_GLUT=no HAVE_TESSERACT=no HAVE_LEPTONICA=no \
  XCFLAGS="-DFZ_ENABLE_ICC=0 -DFZ_ENABLE_JS=0 -DTOFU -DTOFU_CJK_EXT -DOPJ_STATIC -I$WIN_PREFIX/include" \
  SYS_FREETYPE_CFLAGS="$(pc --cflags freetype2)" \
  SYS_HARFBUZZ_CFLAGS="$(pc --cflags harfbuzz)" \
  SYS_LIBJPEG_CFLAGS="$(pc --cflags libjpeg)" \
  SYS_OPENJPEG_CFLAGS="$(pc --cflags libopenjp2)" \
  SYS_JBIG2DEC_CFLAGS="$(pc --cflags jbig2dec)" \
  SYS_ZLIB_CFLAGS="$(pc --cflags zlib)" \
  SYS_GUMBO_CFLAGS="$(pc --cflags gumbo)" \
  >"$WIN_WORK/mupdf-build.log" 2>&1 || { tail -40 "$WIN_WORK/mupdf-build.log"; exit 1; }

mkdir -p "$WIN_PREFIX/lib/pkgconfig" "$WIN_PREFIX/include"
install -m 644 "$out/libmupdf.a" "$out/libmupdf-third.a" "$WIN_PREFIX/lib/"
rm -rf "$WIN_PREFIX/include/mupdf"
cp -r include/mupdf "$WIN_PREFIX/include/"
# The libraries are listed, not required: jbig2dec.pc's -Dinline=inline is
# for code that includes jbig2.h, which MuPDF's headers do not.
cat >"$WIN_PREFIX/lib/pkgconfig/mupdf.pc" <<PC
prefix=$WIN_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: mupdf
Description: MuPDF (static, for Windows)
Version: 1.21.1
Libs: -L\${libdir} -Wl,--start-group -lmupdf -lmupdf-third -Wl,--end-group -lharfbuzz -lfreetype -ljbig2dec -ljpeg -lopenjp2 -lgumbo -lz -lm
Cflags: -I\${includedir}
PC
win_mark_built mupdf
