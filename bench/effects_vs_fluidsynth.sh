#!/usr/bin/env bash
# Instructions per stereo frame of every effect library at 48 kHz (callgrind), bare and inside the
# engine's effect slot, side by side with FluidSynth's reverb and chorus on a similar tone.
#
# Ours: effect_slot_bench --run bare|slot LIBRARY FRAMES processes FRAMES frames of a 375 Hz tone
# at 100 % wet in 64-frame blocks, either calling the library directly or through part 0's insert
# slot A (the effect creator finds the library, the effects manager's loader loads it, the slot
# runs it as the part render does). The cost per frame is the difference of the counts at two
# lengths divided by the extra frames, so loading and construction drop out. "slot/bare" is what
# the slot adds (goal: under 5 %).
# FluidSynth: one held note of the shared benchmark tone with its reverb (or chorus) send at
# 100 %, rendered offline with that effect on and off; the difference divided by the frames.
#
#   bash bench/effects_vs_fluidsynth.sh            (needs valgrind, fluidsynth, python3, sox)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CALDER_BENCH_BUILD:-build/bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target effect_slot_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {  # command... -> total instructions counted by callgrind
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$work/cg.out"
}
per_frame() {  # bare|slot library -> instructions per stereo frame
  local a b
  a=$(instructions "$build/bench/effect_slot_bench" --run "$1" "$2" "$short")
  b=$(instructions "$build/bench/effect_slot_bench" --run "$1" "$2" "$long")
  awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN { printf "%.1f", (b - a) / n }'
}

short=48000
long=144000
reverbs=" hallspace firstbounce largeroom smallroom "
choruses=" twin ensembleecho chorus flanger "
echo "instructions per stereo frame at 48 kHz, 64-frame blocks (callgrind)"
printf '%-14s %10s %10s %10s\n' effect bare slot slot/bare
for lib in hallspace firstbounce largeroom smallroom twin tube ensembleecho chorus flanger \
           sweeptempo phaser bellmixer growl ampwobble KT77 echotempo delay singleecho \
           quadtone singletone compressor limiter transposer; do
  bare=$(per_frame bare "$lib")
  slot=$(per_frame slot "$lib")
  mark=""
  case "$reverbs" in *" $lib "*) mark="  (reverb)" ;; esac
  case "$choruses" in *" $lib "*) mark="  (chorus)" ;; esac
  awk -v a="$bare" -v b="$slot" -v lib="$lib" -v mark="$mark" \
    'BEGIN { printf "%-14s %10.1f %10.1f %+9.2f%%%s\n", lib, a, b, (b / a - 1) * 100, mark }'
done

if ! command -v fluidsynth >/dev/null; then
  echo "FluidSynth: skipped (needs fluidsynth)"
  exit 0
fi
python3 bench/mk_bench.py "$work/reverb" 1 4 48000 100 together 0 >/dev/null
python3 bench/mk_bench.py "$work/chorus" 1 4 48000 0 together 100 >/dev/null
fs() {  # dir, effect (reverb|chorus), on (1|0) -> instructions
  local reverb=0 chorus=0
  if [ "$2" = reverb ]; then reverb=$3; else chorus=$3; fi
  instructions fluidsynth -n -i -q -g 0.2 -a file -r 48000 -z 64 -o synth.chorus.active="$chorus" \
    -o synth.reverb.active="$reverb" -T wav -O float -F "$work/fs_$2_$3.wav" "$1/tone.sf2" "$1/notes.mid"
}
for effect in reverb chorus; do
  on=$(fs "$work/$effect" "$effect" 1)
  off=$(fs "$work/$effect" "$effect" 0)
  frames=$(soxi -s "$work/fs_${effect}_1.wav" 2>/dev/null)
  awk -v on="$on" -v off="$off" -v n="$frames" -v e="$effect" \
    'BEGIN { printf "%-14s %10.1f  (FluidSynth %s, %d frames)\n", "fluidsynth", (on - off) / n, e, n }'
done
