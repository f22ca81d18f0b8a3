#!/usr/bin/env bash
# The copyright and licence files of everything the Windows program ships,
# one file per Debian package in $WIN_PREFIX/share/licenses/NAME.txt; the
# setup program installs them as the "licenses" folder beside the program
# (the list with each licence is packaging/windows/license.txt). The
# libraries' files come from their Debian source packages (debian/copyright),
# the data and the MinGW runtime from the host's installed packages.
source "$(dirname "$0")/common.sh"
out="$WIN_PREFIX/share/licenses"
rm -rf "$out"; mkdir -p "$out"
for pkg in qt6-base mupdf freetype harfbuzz libjpeg-turbo openjpeg2 jbig2dec zlib gumbo-parser curl \
           nlohmann-json3 tesseract leptonlib hunspell; do
  src=$(win_source "$pkg")
  [ -f "$src/debian/copyright" ] || { log "notices: $pkg has no debian/copyright"; exit 1; }
  cp "$src/debian/copyright" "$out/$pkg.txt"
done
for pkg in qt6-translations-l10n fonts-droid-fallback tesseract-ocr-kor tesseract-ocr-eng hunspell-ko \
           gcc-mingw-w64-base mingw-w64-common; do
  [ -f "/usr/share/doc/$pkg/copyright" ] || { log "notices: $pkg is not installed (setup-host.sh)"; exit 1; }
  cp "/usr/share/doc/$pkg/copyright" "$out/$pkg.txt"
done
