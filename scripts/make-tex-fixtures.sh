#!/usr/bin/env bash
# Regenerates tests/fixtures/tex/shifted-kotex.pdf from shifted-kotex.tex
# with pdfLaTeX and ko.TeX (Korean fonts as Type 1 subfonts of 256 glyphs,
# one per Unicode plane byte). The PDF is committed; make test reads it and
# never runs this script.
#
# Installs its own producers (Debian's texlive-lang-korean and
# texlive-latex-recommended, about 300 MB; not in scripts/install-deps.sh).
set -euo pipefail

PACKAGES=(texlive-lang-korean texlive-latex-recommended)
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

dir="$(cd "$(dirname "$0")/../tests/fixtures/tex" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for name in shifted-kotex; do
  cp "$dir/$name.tex" "$tmp/doc.tex"
  # A fixed date and ID so that a rebuild gives the same bytes.
  (cd "$tmp" && SOURCE_DATE_EPOCH=1700000000 FORCE_SOURCE_DATE=1 \
     pdflatex -interaction=nonstopmode -halt-on-error doc.tex > /dev/null)
  cp "$tmp/doc.pdf" "$dir/$name.pdf"
  echo "wrote $dir/$name.pdf"
done
