#!/usr/bin/env bash
# Installs the Debian 12 packages Quorvane needs to build, run and test. Idempotent: when all
# of them are present it changes nothing and needs no network.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang
  qt6-base-dev libgl-dev libqt6svg6 ca-certificates  # ca-certificates: HTTPS model and pack downloads
  libpulse-dev libsoxr-dev libsndfile1-dev libespeak-ng-dev espeak-ng-data
  festival festvox-us-slt-hts festvox-italp16k  # the English and Italian reply voices
  libopenblas-dev libfftw3-dev zlib1g-dev libsentencepiece-dev sentencepiece libzip-dev
  libhamlib-dev libqt6sql6-sqlite libspeexdsp-dev
  libstemmer-dev  # Snowball stemmers: the logbook search finds other forms of a word
  fonts-dejavu-core adwaita-icon-theme qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev  # the build configures tests and benchmarks too
)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(pulseaudio pulseaudio-utils python3 python3-numpy sox espeak-ng zip unzip
             python3-scipy    # the radio channel of the demo-model check
             llvm             # llvm-symbolizer, llvm-dwarfdump: sanitizer reports and the fuzzers' coverage tables
             clang-format-14  # the pinned formatter the test command checks the tree with
             desktop-file-utils  # the install test validates the menu entry
             appstream lintian man-db  # ... the metainfo, the .deb and the manual page
             libhamlib-utils)  # rigctld, for the keying tests
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
