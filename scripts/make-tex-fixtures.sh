#!/usr/bin/env bash
# Regenerates the PDFs of tests/fixtures/tex/ from their .tex files with
# pdfLaTeX and ko.TeX (Korean fonts as Type 1 subfonts of 256 glyphs, one per
# Unicode plane byte; Latin letters, digits and punctuation in other fonts),
# and paragraphs-reportlab.pdf, the text of paragraphs-kotex.txt set by
# ReportLab in one Nanum font for all scripts. The PDFs are committed; make
# test reads them and never runs this script.
#
# Installs its own producers (Debian's texlive-lang-korean,
# texlive-latex-recommended, python3-reportlab and fonts-nanum, about 300 MB;
# not in scripts/install-deps.sh).
set -euo pipefail

PACKAGES=(texlive-lang-korean texlive-latex-recommended python3-reportlab fonts-nanum)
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
for name in shifted-kotex paragraphs-kotex; do
  cp "$dir/$name.tex" "$tmp/doc.tex"
  # A fixed date and ID so that a rebuild gives the same bytes.
  (cd "$tmp" && SOURCE_DATE_EPOCH=1700000000 FORCE_SOURCE_DATE=1 \
     pdflatex -interaction=nonstopmode -halt-on-error doc.tex > /dev/null)
  cp "$tmp/doc.pdf" "$dir/$name.pdf"
  echo "wrote $dir/$name.pdf"
done
/usr/bin/python3 "$dir/paragraphs_reportlab.py" "$dir/paragraphs-reportlab.pdf"
echo "wrote $dir/paragraphs-reportlab.pdf"
