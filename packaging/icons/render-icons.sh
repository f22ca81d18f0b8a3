#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG. A one-off tool
# for whoever changes the icon (needs rsvg-convert from librsvg2-bin); the
# PNGs are committed, so building and installing do not need it.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" org.xhtmlprep.XhtmlPrep.svg -o "$size.png"
done
# The Windows icon holds the same sizes (ImageMagick's convert).
convert 16.png 24.png 32.png 48.png 64.png 128.png 256.png ../windows/xhtmlprep.ico
