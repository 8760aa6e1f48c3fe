#!/usr/bin/env bash
# The main job: a Release build, the demo bank, then an offline render of a short piece over three
# parts (each plays the preset the bank's multisetup gives its MIDI channel) to build/release/demo.wav.
# calder-render prints what it rendered (events, frames, blocks, peak and RMS levels).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_TESTS=OFF
cmake --build build/release -j "$(nproc)"
bank=build/release/demo.kvb
out=build/release/demo.wav
build/release/tools/calder-bank/calder-bank demo "$bank"
build/release/tools/calder-render/calder-render --bank "$bank" \
  --script tools/calder-render/demo.txt --seconds 4 --out "$out"
if command -v soxi >/dev/null; then
  echo "== $out"
  soxi "$out"
fi
