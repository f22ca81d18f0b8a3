#!/usr/bin/env bash
# Prepares a Debian 12 host for the Windows build: the MinGW-w64 compilers,
# Wine, NSIS, Xvfb, the host Qt tools, the fonts the build and the tests
# use, and a deb-src entry for the archive(s) the deb entries name, so that
# `apt-get source` can fetch the libraries' Debian sources. Safe to run again:
# it installs only what is missing and adds the deb-src entry only once.
set -euo pipefail

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT=(apt-get -y -o DPkg::Lock::Timeout=600)
DEBSRC=/etc/apt/sources.list.d/xhtmlprep-deb-src

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  ninja-build cmake make pkg-config dpkg-dev xz-utils bzip2
  wine wine64 nsis xvfb xauth
  fonts-nanum fonts-droid-fallback qt6-base-dev qt6-base-dev-tools
  # Qt's Korean catalogue (shipped in the setup program) and what the setup
  # check uses for its screenshots
  qt6-translations-l10n imagemagick x11-utils xdotool
  # OCR language data shipped beside the Windows program and read by its tests
  tesseract-ocr-kor tesseract-ocr-eng
  # the Korean dictionary shipped beside the Windows program (hunspell/)
  hunspell-ko
)

has_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  grep -qsiE '^Types:.*[[:space:]]deb-src([[:space:]]|$)' /etc/apt/sources.list.d/*.sources && return 0
  return 1
}

added=no
if ! has_deb_src; then
  # deb822 files: each enabled stanza of type deb, again as deb-src
  deb822=$(awk 'BEGIN { RS = ""; FS = "\n" }
    { keep = 0; off = 0; out = ""
      for (i = 1; i <= NF; i++) {
        l = $i
        if (l ~ /^#/) continue
        if (l ~ /^Enabled:[[:space:]]*no/) off = 1
        if (l ~ /^Types:/) { if (l ~ /[[:space:]]deb([[:space:]]|$)/) keep = 1; l = "Types: deb-src" }
        out = out l "\n"
      }
      if (keep && !off) printf "%s\n", out }' /dev/null /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  # one-line files: each deb line as deb-src
  oneline=$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /dev/null \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  if [ -n "$deb822" ]; then
    printf '%s\n' "$deb822" | $SUDO tee "$DEBSRC.sources" >/dev/null
    added=yes
  fi
  if [ -n "$oneline" ]; then
    printf '%s\n' "$oneline" | $SUDO tee "$DEBSRC.list" >/dev/null
    added=yes
  fi
  [ "$added" = yes ] || { echo "setup-host: no deb entry found to mirror as deb-src" >&2; exit 1; }
  echo "setup-host: added deb-src entries ($DEBSRC.*)" >&2
fi

missing=()
for p in "${PACKAGES[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ "$added" = yes ] || [ ${#missing[@]} -gt 0 ] || [ -z "$(apt-cache showsrc zlib 2>/dev/null)" ]; then
  $SUDO "${APT[@]}" update
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive "${APT[@]}" install --no-install-recommends "${missing[@]}"
fi
