#!/usr/bin/env bash
# gumbo 0.10.1 (HTML5 parser MuPDF's XML/HTML reader needs) for Windows:
# static libgumbo.a + gumbo.pc. Built from Debian's own source package
# gumbo-parser (apt-get source works for it; the npm copy of the same C
# sources in gumbo-parser@0.3.0 is not needed). Its autotools files are not
# generated in the tarball, so the C99 sources are compiled directly.
source "$(dirname "$0")/common.sh"
win_is_built gumbo-parser && exit 0
src=$(win_source gumbo-parser)
log "gumbo: build"
cd "$src"
win_static_c gumbo "-std=c99 -O2 -DNDEBUG -Wall" src/*.c
mkdir -p "$WIN_PREFIX/include"
install -m 644 src/gumbo.h src/tag_enum.h "$WIN_PREFIX/include/"
win_pc gumbo.pc.in gumbo 0.10.1
win_mark_built gumbo-parser
