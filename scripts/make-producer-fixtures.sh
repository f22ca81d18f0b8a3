#!/usr/bin/env bash
# Regenerates the producer matrix fixtures: the text of
# tests/fixtures/producers/source.txt typeset by pdfLaTeX, XeLaTeX and
# LuaLaTeX with ko.TeX, LibreOffice Writer, Chromium, WeasyPrint, Pango over
# Cairo, ReportLab with Nanum fonts and Ghostscript, into
# tests/fixtures/producers/pdf/. The PDFs are committed; make test reads them
# and never runs this script.
#
# Installs its own producers (about 1.5 GB of Debian packages, none of them
# in scripts/install-deps.sh). Usage:
#   scripts/make-producer-fixtures.sh [PRODUCER...]   (default: all)
set -euo pipefail

PACKAGES=(
  texlive-lang-korean texlive-latex-recommended texlive-xetex texlive-luatex
  libreoffice-writer-nogui chromium weasyprint pango1.0-tools
  python3-reportlab fonts-nanum ghostscript
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
    --no-install-recommends "${missing[@]}"
fi

cd "$(dirname "$0")/../tests/fixtures/producers"
# Debian's python3 (with python3-reportlab), not one from the PATH.
exec /usr/bin/python3 render.py "$@"
