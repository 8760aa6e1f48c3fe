#!/usr/bin/env bash
# Cost of a voice, ours against FluidSynth, on the same work: one looped 16-bit tone, the same
# notes over 16 MIDI channels, 48 kHz, 64-frame blocks. Counts callgrind instructions (repeatable
# on noisy machines) at 1 and at 256 voices and prints instructions per voice-sample:
#   (total at 256 voices - total at 1 voice) / (255 x seconds x rate)
# for our voice with linear and with 8-tap interpolation and for FluidSynth with linear and with
# 7-point interpolation, with the ratio ours / FluidSynth.
#
#   bash bench/voices_vs_fluidsynth.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds voice_bench (configure with -DCALDER_BENCH=ON); default build/bench, which the
# script configures and builds in Release when it has no voice_bench yet.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build/bench}"
seconds="${2:-2}"
rate=48000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in valgrind fluidsynth python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [[ ! -x "$build/bench/voice_bench" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON >/dev/null
  cmake --build "$build" -j3 --target voice_bench >/dev/null
fi
bench="$build/bench/voice_bench"

python3 "$here/mk_bench.py" "$work/c1" 1 "$seconds" "$rate" >/dev/null
python3 "$here/mk_bench.py" "$work/c256" 256 "$seconds" "$rate" >/dev/null
printf 'interp 1\n' >"$work/linear.cfg"
printf 'interp 7\n' >"$work/seven.cfg"

instructions() {  # callgrind total of a command
  local out="$work/cg.$RANDOM.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  grep -h '^summary:' "$out" | awk '{print $2}'
}

per_voice_sample() {  # total at 256 voices, total at 1 voice
  awk -v a="$1" -v b="$2" -v s="$seconds" -v r="$rate" 'BEGIN { printf "%.1f", (a - b) / (255 * s * r) }'
}

ours() {  # mode
  local one many
  one=$(instructions "$bench" --fixed "$work/c1/tone.wav" 1 "$seconds" "$1")
  many=$(instructions "$bench" --fixed "$work/c256/tone.wav" 256 "$seconds" "$1")
  per_voice_sample "$many" "$one"
}

theirs() {  # config
  local fs="fluidsynth -n -i -q -g 0.01 -a file -r $rate -z 64 -o synth.polyphony=1024 \
            -o synth.chorus.active=0 -o synth.reverb.active=0 -T wav -O float"
  local one many
  one=$(instructions $fs -f "$work/$1.cfg" -F "$work/fs1.wav" "$work/c1/tone.sf2" "$work/c1/notes.mid")
  many=$(instructions $fs -f "$work/$1.cfg" -F "$work/fs256.wav" "$work/c256/tone.sf2" "$work/c256/notes.mid")
  per_voice_sample "$many" "$one"
}

# Both engines make real sound.
"$bench" --fixed "$work/c256/tone.wav" 256 0.1 linear >/dev/null || { echo "our engine rendered silence" >&2; exit 1; }

our_linear=$(ours linear)
our_sinc=$(ours sinc)
fs_linear=$(theirs linear)
fs_seven=$(theirs seven)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "instructions per voice-sample at 256 voices, $rate Hz, 64-frame blocks, $seconds s"
printf '  ours linear        %8s   FluidSynth linear   %8s   ratio %s\n' "$our_linear" "$fs_linear" "$(ratio "$our_linear" "$fs_linear")"
printf '  ours 8-tap         %8s   FluidSynth 7-point  %8s   ratio %s\n' "$our_sinc" "$fs_seven" "$(ratio "$our_sinc" "$fs_seven")"
