#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and runs with; with --tests also those its
# tests need. Idempotent: it only calls apt-get when a package is missing.
set -euo pipefail
# What building and running the instrument needs (the main job installs only these) ...
packages=(
  build-essential cmake ninja-build ccache pkg-config python3
  libsndfile1-dev sox
  libcairo2-dev libpango1.0-dev libpng-dev libx11-dev libxext-dev fonts-dejavu-core libglib2.0-dev
  libxerces-c-dev unixodbc-dev odbcinst libsqliteodbc libasound2-dev
  libjack-jackd2-dev libxtst-dev libmpg123-dev
)
# ... and what the tests, fuzzers and benchmarks add (tools/install-deps.sh --tests).
test_packages=(
  clang libclang-rt-14-dev python3-numpy
  libgtest-dev libgmock-dev googletest libbenchmark-dev valgrind fluidsynth
  xvfb xauth x11-apps x11-utils imagemagick sqlite3
  jackd2 xdotool hyperfine ardour openbox
)
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
fi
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
# The library index reaches its database through the SQLite3 ODBC driver: register it with the
# driver manager when the package left it out (the index also finds the library by its path).
if command -v odbcinst >/dev/null && ! odbcinst -q -d -n SQLite3 >/dev/null 2>&1; then
  driver=$(dpkg -L libsqliteodbc 2>/dev/null | grep '/libsqlite3odbc\.so$' | head -n1 || true)
  if [ -n "$driver" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\n' "$driver" "$driver" \
      | $SUDO odbcinst -i -d -r
  fi
fi
