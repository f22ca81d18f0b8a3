#!/usr/bin/env bash
# jbig2dec 0.19 for Windows: static libjbig2dec.a + jbig2dec.pc. The source
# package has no generated configure script, so the library's sources (the
# list in Makefile.am) are compiled directly; on _WIN32 without config.h it
# takes config_win32.h, which needs nothing from a configure step.
# jbig2.h defines inline away when it is not a macro, which turns MinGW's
# inline stdlib functions into duplicate definitions in every object;
# -Dinline=inline (here and, through jbig2dec.pc, for MuPDF) keeps them inline.
source "$(dirname "$0")/common.sh"
win_is_built jbig2dec && exit 0
src=$(win_source jbig2dec)
log "jbig2dec: build"
cd "$src"
win_static_c jbig2dec "-O2 -DNDEBUG -Wall -Dinline=inline" \
  jbig2.c jbig2_arith.c jbig2_arith_int.c jbig2_arith_iaid.c jbig2_huffman.c \
  jbig2_hufftab.c jbig2_segment.c jbig2_page.c jbig2_symbol_dict.c jbig2_text.c \
  jbig2_generic.c jbig2_refinement.c jbig2_mmr.c jbig2_halftone.c jbig2_image.c \
  jbig2_image_pbm.c
mkdir -p "$WIN_PREFIX/include"
install -m 644 jbig2.h "$WIN_PREFIX/include/"
win_pc jbig2dec.pc.in jbig2dec 0.19
sed -i 's|^Cflags: .*|& -Dinline=inline|' "$WIN_PREFIX/lib/pkgconfig/jbig2dec.pc"
win_pc_static jbig2dec
win_mark_built jbig2dec
