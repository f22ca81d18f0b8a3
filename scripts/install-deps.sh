#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing xhtmlprep
# need. Idempotent: only packages that are missing are installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # GUI toolkit
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # PDF: MuPDF (static) and the libraries it links
  libmupdf-dev libharfbuzz-dev libjbig2dec0-dev libopenjp2-7-dev libmujs-dev
  libjpeg-dev libfreetype-dev zlib1g-dev libgumbo-dev
  # HTTP, JSON, credential store
  libcurl4-openssl-dev nlohmann-json3-dev qtkeychain-qt6-dev
  # the local judge's Korean dictionary
  libhunspell-dev hunspell-ko
  # OCR of pages without text: Tesseract 5 with Korean and English data
  libtesseract-dev tesseract-ocr-kor tesseract-ocr-eng
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev xvfb xauth
  fonts-noto-cjk fonts-dejavu-core dbus dbus-x11 gnome-keyring
  # benchmarks (mutool is the baseline the benchmarks compare against)
  libbenchmark-dev mupdf-tools
  # (the tesseract command is bench_ocr's baseline)
  tesseract-ocr
  # screenshots
  imagemagick x11-utils
  # desktop conventions: Qt's own Korean translation (standard dialogs),
  # validators of the menu entry and metainfo (check_install)
  qt6-translations-l10n desktop-file-utils appstream
)

# Fuzzing only (make fuzz passes --fuzz): clang and its runtime with libFuzzer.
# The sanitizer runs of make test-asan, make test-tsan and CI use gcc's own
# sanitizer libraries, which come with build-essential.
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
