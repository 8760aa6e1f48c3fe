#!/usr/bin/env bash
# The main job: a Release build, the demo bank, then an offline render of a short piece over three
# parts (each plays the preset the bank's multisetup gives its MIDI channel) to build/release/demo.wav.
# calder-render prints what it rendered (events, frames, blocks, peak and RMS levels). Then the
# instrument's program opens the demo bank without a display, draws its window on the mixer page
# to build/release/demo.png and plays the same piece through the file driver
# (build/release/demo-nova.wav).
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
nova=build/release/tools/calder-nova/calder-nova
shot=build/release/demo.png
"$nova" "$bank" -ns --headless --page mixer --screenshot "$shot" --driver File --out build/release/demo-nova.wav \
  --script tools/calder-render/demo.txt --seconds 5
echo "== $shot: the instrument's window on the demo bank"
if command -v soxi >/dev/null; then
  echo "== build/release/demo-nova.wav (the piece played through calder-nova)"
  soxi build/release/demo-nova.wav
fi
cat <<EOT

To play the instrument live, with its window:
  $nova $bank                      (the audio settings choose JACK or ALSA)
  $nova $bank --driver JACK        (a running JACK server)
  $nova $bank --driver "ALSA default" --midi-in "PORT"
EOT
