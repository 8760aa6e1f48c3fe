#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with. Idempotent: it only
# calls apt-get when a package is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev pkg-config python3 python3-numpy
  libgtest-dev libgmock-dev googletest libbenchmark-dev valgrind
  libsndfile1-dev sox fluidsynth
  libcairo2-dev libpango1.0-dev libpng-dev libx11-dev fonts-dejavu-core xvfb xauth x11-apps imagemagick
  libxerces-c-dev unixodbc-dev odbcinst libsqliteodbc sqlite3 libasound2-dev
  jackd2 libjack-jackd2-dev libxtst-dev xdotool libmpg123-dev hyperfine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
