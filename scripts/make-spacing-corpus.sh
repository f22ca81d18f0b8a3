#!/usr/bin/env bash
# Builds the spacing corpus: correctly spaced Korean prose from Debian's Korean
# documentation packages, every paragraph set in a narrow column twice (breaking
# anywhere between letters, and only at spaces), written as raw extracted XHTML
# documents with the known answer of every line break beside them.
#
#   scripts/make-spacing-corpus.sh [OUTDIR]            development set (default build-corpus/spacing)
#   scripts/make-spacing-corpus.sh --heldout [OUTDIR]  held-out set from other packages
#                                                      (default build-corpus/spacing-heldout)
#   scripts/make-spacing-corpus.sh --genre [OUTDIR]    a set of another genre than software help
#                                                      (default build-corpus/spacing-genre)
#   scripts/make-spacing-corpus.sh --sample OUTDIR     the short samples of tests/fixtures/spacing
#   scripts/make-spacing-corpus.sh --check DIR [CLI]   run the tag merge (CLI, default build/xhtmlprep-cli)
#                                                      on every raw document under DIR and compare its
#                                                      before-markers with the truth files
#
# A one-off tool, outside `make test` and CI. It needs apt-get (with current
# package lists: run `apt-get update` once), dpkg-deb and the Debian package
# python3 (standard library only), which scripts/install-deps.sh does not
# install: `apt-get install python3` where it is missing.
#
# Development set: libreoffice-help-ko, debian-faq-ko.
# Held-out set:    gimp-help-ko, installation-guide-amd64 (its Korean manual),
#                  gnome-user-docs (its Korean help pages).
# Genre set:       the Korean translations of two games' encyclopedia texts
#                  (freeciv-data, wesnoth-1.16-data: unit, building and
#                  history descriptions), the Korean TeX documentation of
#                  texlive-lang-korean (typography, with a literary sample) and
#                  the Korean editor tutorials of vim-runtime and emacs-common.
# The output folder is replaced only once the new corpus is complete.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
tool="$here/spacing_corpus.py"
command -v python3 >/dev/null || { echo "python3 is missing: apt-get install python3" >&2; exit 1; }

if [[ "${1:-}" == "--check" ]]; then
    [[ $# -ge 2 ]] || { echo "usage: $0 --check DIR [CLI]" >&2; exit 2; }
    cli="${3:-$root/build/xhtmlprep-cli}"
    [[ -x "$cli" ]] || { echo "$cli not found: build it with: cmake --build build --target xhtmlprep-cli" >&2; exit 2; }
    exec python3 "$tool" check "$2" "$cli"
fi

set_name=development
if [[ "${1:-}" == "--heldout" || "${1:-}" == "--sample" || "${1:-}" == "--genre" ]]; then
    set_name="${1#--}"
    shift
fi
if [[ "$set_name" == sample ]]; then
    [[ $# -eq 1 ]] || { echo "usage: $0 --sample OUTDIR" >&2; exit 2; }
    outdir="$1"
    packages=(debian-faq-ko libreoffice-help-ko)
elif [[ "$set_name" == genre ]]; then
    outdir="${1:-$root/build-corpus/spacing-genre}"
    seed=genre
    packages=(freeciv-data wesnoth-1.16-data texlive-lang-korean vim-runtime emacs-common)
elif [[ "$set_name" == heldout ]]; then
    outdir="${1:-$root/build-corpus/spacing-heldout}"
    seed=heldout
    packages=(gimp-help-ko installation-guide-amd64 gnome-user-docs)
else
    outdir="${1:-$root/build-corpus/spacing}"
    seed=development
    packages=(libreoffice-help-ko debian-faq-ko)
fi

# The downloads are unpacked in a temporary folder: a relative OUTDIR means the caller's.
outdir="$(realpath -m "$outdir")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get download runs as the _apt user where it can; let it write here.
chmod 755 "$work"

cd "$work"
for package in "${packages[@]}"; do
    if ! apt-get download "$package" >/dev/null 2>"$work/apt.err"; then
        cat "$work/apt.err" >&2
        echo "apt-get download $package failed (run apt-get update first?)" >&2
        exit 1
    fi
done
for deb in ./*.deb; do
    name="$(basename "$deb")"
    mkdir -p "x/${name%%_*}"
    dpkg-deb -x "$deb" "x/${name%%_*}"
done

if [[ "$set_name" == sample ]]; then
    sources=(
        "faq=$work/x/debian-faq-ko/usr/share/doc/debian/FAQ/ko"
        "lo=$work/x/libreoffice-help-ko/usr/share/libreoffice/help/ko"
    )
elif [[ "$set_name" == genre ]]; then
    tex="$work/x/texlive-lang-korean/usr/share/doc/texlive-doc/latex"
    sources=(
        "game=$work/x/freeciv-data/usr/share/locale/ko/LC_MESSAGES:$work/x/wesnoth-1.16-data/usr/share/games/wesnoth/1.16/locale/ko/LC_MESSAGES"
        "tex=$tex/kotex-utf:$tex/kotex-oblivoir:$tex/pmhanguljamo:$tex/cjk-ko:$(echo "$work"/x/vim-runtime/usr/share/vim/vim*/tutor/tutor.ko.utf-8):$(echo "$work"/x/emacs-common/usr/share/emacs/*/etc/tutorials/TUTORIAL.ko)"
    )
elif [[ "$set_name" == heldout ]]; then
    sources=(
        "gimp=$work/x/gimp-help-ko/usr/share/gimp/2.0/help/ko"
        "install=$work/x/installation-guide-amd64/usr/share/doc/installation-guide-amd64/ko"
        "gnome=$work/x/gnome-user-docs/usr/share/help/ko"
    )
else
    sources=(
        "lo=$work/x/libreoffice-help-ko/usr/share/libreoffice/help/ko"
        "faq=$work/x/debian-faq-ko/usr/share/doc/debian/FAQ/ko"
    )
fi
for source in "${sources[@]}"; do
    IFS=: read -ra roots <<<"${source#*=}"
    for r in "${roots[@]}"; do
        [[ -e "$r" ]] || { echo "not in the package: $r" >&2; exit 1; }
    done
done

echo "$set_name set from: ${packages[*]}"
if [[ "$set_name" == sample ]]; then
    python3 "$tool" sample "$outdir" "${sources[@]}"
else
    python3 "$tool" build --seed "$seed" "$outdir" "${sources[@]}"
fi
