#!/usr/bin/env bash
# Our engine against FluidSynth on the same work, made fair: the same looped 16-bit tone, the same
# notes read from the same MIDI file (starting inside blocks), 48 kHz, 64-frame blocks; our voice
# with what FluidSynth's always has (a 2-pole low-pass, the amp envelope, pan, the default cords
# and LFO 1: the bank voice_bench --write-bank writes), rendered by calder-render; FluidSynth with
# its defaults. Prints, side by side with the ratio ours / FluidSynth:
#   - instructions per voice-sample (callgrind) of whole renders of 256 and of 64 notes:
#     (total at N notes - total at 1 note) / ((N - 1) x seconds x rate), so start-up and the bank
#     load drop out;
#   - wall time of whole-program renders of a 64-note and a 256-note cluster held 20 s: median of
#     interleaved runs pinned to one core (PAIRS pairs, default 5), with the processor time of the
#     same runs beside it and the load average before and after.
# Pairings: our linear against FluidSynth's default 4-point, our 8-tap against its 7-point (and
# our linear against its linear for reference).
#
#   bash bench/voices_vs_fluidsynth.sh [BUILD_DIR] [SECONDS] [PAIRS] [CORE]
#
# BUILD_DIR holds bench/voice_bench and tools/calder-render/calder-render (configure with
# -DCALDER_BENCH=ON); default build/bench, configured and built in Release when missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build/bench}"
seconds="${2:-1}"
pairs="${3:-5}"
core="${4:-3}"
rate=48000
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in valgrind fluidsynth python3 taskset; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [[ ! -x "$build/bench/voice_bench" || ! -x "$build/tools/calder-render/calder-render" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON >/dev/null
  cmake --build "$build" -j3 --target voice_bench calder-render >/dev/null
fi
bench="$build/bench/voice_bench"
render="$build/tools/calder-render/calder-render"

# The work: 1, 64 and 256 notes for the per-voice figures, 64 and 256 notes held 20 s for wall time;
# notes start a few ticks apart (inside blocks).
for run in "c1 1 $seconds" "c64 64 $seconds" "c256 256 $seconds" "w64 64 20" "w256 256 20"; do
  set -- $run
  python3 "$here/mk_bench.py" "$work/$1" "$2" "$3" "$rate" 0 spread >/dev/null
  "$bench" --write-bank "$work/$1/tone.wav" "$work/$1/tone.kvb"
done
printf 'interp 1\n' >"$work/linear.cfg"
printf 'interp 4\n' >"$work/four.cfg"
printf 'interp 7\n' >"$work/seven.cfg"

# The two runners; RUN (empty, or a command prefix such as valgrind) goes before the program.
ours() {  # dir, interpolation (linear|sinc), out
  ${RUN:-} "$render" --bank "$work/$1/tone.kvb" --program 0 --rate "$rate" --buffer 64 --interpolation "$2" \
    --midi "$work/$1/notes.mid" --out "$3"
}
theirs() {  # dir, config, out
  ${RUN:-} fluidsynth -n -i -q -g 0.01 -a file -r "$rate" -z 64 -o synth.polyphony=1024 -o synth.chorus.active=0 \
    -o synth.reverb.active=0 -T wav -O float -f "$work/$2.cfg" -F "$3" "$work/$1/tone.sf2" "$work/$1/notes.mid"
}

instructions() {  # callgrind total of a runner's command: runner, its arguments
  local out="$work/cg.$RANDOM.out"
  RUN="valgrind --tool=callgrind --callgrind-out-file=$out" "$@" >/dev/null 2>&1
  grep -h '^summary:' "$out" | awk '{print $2}'
}
per_voice_sample() {  # runner, mode, notes (64 or 256): the whole render of that many notes less
                      # the render of one, over the voice-samples the others add
  local one many
  one=$(instructions "$1" c1 "$2" "$work/o1.wav")
  many=$(instructions "$1" "c$3" "$2" "$work/o$3.wav")
  awk -v a="$many" -v b="$one" -v n="$3" -v s="$seconds" -v r="$rate" 'BEGIN { printf "%.1f", (a - b) / ((n - 1) * s * r) }'
}
timed() {  # a command line: prints "elapsed cpu" (s; cpu = user + system) of running it pinned
  local TIMEFORMAT='%R %U %S' t
  t=$({ time taskset -c "$core" bash -c "$1" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$t"
}
wall() {  # dir, our mode, their config: prints "ours theirs oursCpu theirsCpu", medians of
          # interleaved pinned pairs
  local a=() b=() ac=() bc=() r
  for ((i = 0; i < pairs; i++)); do
    r=$(timed "$(declare -f ours); work=$work rate=$rate render=$render ours $1 $2 $work/w.wav")
    a+=("${r% *}"); ac+=("${r#* }")
    r=$(timed "$(declare -f theirs); work=$work rate=$rate theirs $1 $3 $work/w.wav")
    b+=("${r% *}"); bc+=("${r#* }")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  echo "$(median "${a[@]}") $(median "${b[@]}") $(median "${ac[@]}") $(median "${bc[@]}")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Both engines make real sound.
ours c256 linear "$work/check.wav" >/dev/null
python3 - "$work/check.wav" <<'PY' || { echo "our engine rendered silence" >&2; exit 1; }
import struct, sys, wave
with open(sys.argv[1], 'rb') as f:
    data = f.read()
i = data.find(b'data')
n = struct.unpack('<I', data[i + 4:i + 8])[0] // 4
peak = max(abs(v) for v in struct.unpack('<%df' % min(n, 200000), data[i + 8:i + 8 + 4 * min(n, 200000)]))
sys.exit(0 if peak > 0 else 1)
PY

for notes in 256 64; do
  echo "instructions per voice-sample (callgrind), whole renders of $notes notes against 1, $rate Hz, 64-frame blocks, $seconds s"
  ol=$(per_voice_sample ours linear $notes); os=$(per_voice_sample ours sinc $notes)
  fl=$(per_voice_sample theirs linear $notes); f4=$(per_voice_sample theirs four $notes); f7=$(per_voice_sample theirs seven $notes)
  printf '  ours linear  %7s   FluidSynth 4-point %7s   ratio %s\n' "$ol" "$f4" "$(ratio "$ol" "$f4")"
  printf '  ours 8-tap   %7s   FluidSynth 7-point %7s   ratio %s\n' "$os" "$f7" "$(ratio "$os" "$f7")"
  printf '  ours linear  %7s   FluidSynth linear  %7s   ratio %s\n' "$ol" "$fl" "$(ratio "$ol" "$fl")"
done
echo "wall time of whole-program renders, 20 s held, median of $pairs interleaved pairs on core $core (s);"
echo "the processor time (user + system) of the same runs after it (a loaded machine stretches wall time)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for notes in 64 256; do
  read -r a b ac bc <<<"$(wall "w$notes" linear four)"
  printf '  %3d notes  ours linear %6.2f   FluidSynth 4-point %6.2f   ratio %s   (cpu %.2f / %.2f = %s)\n' \
    "$notes" "$a" "$b" "$(ratio "$a" "$b")" "$ac" "$bc" "$(ratio "$ac" "$bc")"
  read -r a b ac bc <<<"$(wall "w$notes" sinc seven)"
  printf '  %3d notes  ours 8-tap  %6.2f   FluidSynth 7-point %6.2f   ratio %s   (cpu %.2f / %.2f = %s)\n' \
    "$notes" "$a" "$b" "$(ratio "$a" "$b")" "$ac" "$bc" "$(ratio "$ac" "$bc")"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
