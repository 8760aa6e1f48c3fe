#!/usr/bin/env bash
# Instructions per stereo frame of every effect library at 48 kHz (callgrind), side by side with
# FluidSynth's reverb on a similar tone.
#
# Ours: effects_bench --run LIBRARY FRAMES processes FRAMES frames of a 375 Hz tone at 100 % wet;
# the cost per frame is the difference of the counts at two lengths divided by the extra frames,
# so loading and construction drop out.
# FluidSynth: one held note of the shared benchmark tone with its reverb send at 100 %, rendered
# offline with the reverb on and off; the difference divided by the rendered frames.
#
#   bash bench/effects_vs_fluidsynth.sh            (needs valgrind, fluidsynth, python3, sox)
# Set CALDER_BENCH_TOOLS to the folder holding mk_bench.py (default: ../shared/bench beside the
# repository, or /work/shared/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CALDER_BENCH_BUILD:-build/bench}
tools=${CALDER_BENCH_TOOLS:-}
if [ -z "$tools" ]; then
  for d in ../shared/bench /work/shared/bench; do [ -f "$d/mk_bench.py" ] && tools=$d && break; done
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON -DCALDER_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target effects_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {  # command... -> total instructions counted by callgrind
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$work/cg.out"
}

short=48000
long=144000
reverbs=" hallspace firstbounce largeroom smallroom "
echo "instructions per stereo frame at 48 kHz (callgrind)"
printf '%-14s %12s\n' effect instructions
for lib in hallspace firstbounce largeroom smallroom twin tube ensembleecho chorus flanger \
           sweeptempo phaser bellmixer growl ampwobble KT77 echotempo delay singleecho \
           quadtone singletone compressor limiter transposer; do
  a=$(instructions "$build/bench/effects_bench" --run "$lib" "$short")
  b=$(instructions "$build/bench/effects_bench" --run "$lib" "$long")
  mark=""
  case "$reverbs" in *" $lib "*) mark="  (reverb)" ;; esac
  awk -v a="$a" -v b="$b" -v n=$((long - short)) -v lib="$lib" -v mark="$mark" \
    'BEGIN { printf "%-14s %12.0f%s\n", lib, (b - a) / n, mark }'
done

if [ -z "$tools" ] || ! command -v fluidsynth >/dev/null; then
  echo "FluidSynth reverb: skipped (needs fluidsynth and mk_bench.py)"
  exit 0
fi
python3 "$tools/mk_bench.py" "$work/fs" 1 4 48000 100 >/dev/null
fs() {  # reverb on or off -> instructions
  instructions fluidsynth -n -i -q -g 0.2 -a file -r 48000 -z 64 -o synth.chorus.active=0 \
    -o synth.reverb.active="$1" -T wav -O float -F "$work/fs_$1.wav" "$work/fs/tone.sf2" "$work/fs/notes.mid"
}
on=$(fs 1)
off=$(fs 0)
frames=$(soxi -s "$work/fs_1.wav" 2>/dev/null)
awk -v on="$on" -v off="$off" -v n="$frames" \
  'BEGIN { printf "%-14s %12.0f  (FluidSynth reverb, %d frames)\n", "fluidsynth", (on - off) / n, n }'
