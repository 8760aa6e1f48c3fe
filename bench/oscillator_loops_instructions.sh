#!/usr/bin/env bash
# Instructions of the oscillator's loop families, from callgrind: each kind of oscillator_loops_bench
# (class, interpolation, width, layout) renders BLOCKS 64-frame blocks of its straight, reverse and
# slice loop, counting only the oscillator's block renders. Prints instructions per block, reverse
# and slice over straight per block, and slice over straight per sounding voice-frame (over the
# slice plan's voices per frame, which the benchmark measures once natively). Instruction counts
# do not depend on the machine's load, so they show a change in the loops where timings are noisy.
#
#   bash bench/oscillator_loops_instructions.sh [BUILD_DIR] [BLOCKS]
#
# BUILD_DIR holds bench/oscillator_loops_bench (configure with -DCALDER_BENCH=ON); default
# build/bench, configured and built in Release when missing. BLOCKS: default 2000 (2.7 s of sound,
# some 18 slices). The kinds run in parallel, one a processor.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build/bench}"
blocks="${2:-2000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bench="$build/bench/oscillator_loops_bench"
if [ ! -x "$bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON -DCALDER_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target oscillator_loops_bench
fi

# The slice plan's sounding voices per frame (the same for every kind).
voices=$("$bench" --benchmark_filter='family:2/sse:0/sinc:0/width:2/stereo:0$' --benchmark_min_time=0.01 2>/dev/null |
  sed 's/\x1b\[[0-9;]*m//g' | awk '/^BM_OscillatorLoop\/family:2/ {print $NF; exit}')

export CALDER_BENCH_BLOCKS="$blocks" bench work
one() {  # family sse sinc width stereo
  local name="family:$1/sse:$2/sinc:$3/width:$4/stereo:$5"
  local out="$work/cg.$1.$2.$3.$4.$5"
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='CTesselRTOscillator::RenderBlock(CTesselBuffer*, bool*)' \
    "$bench" --benchmark_filter="$name/iterations:" >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}' >"$out.ir"
}
export -f one
for s in 0 1; do for i in 0 1; do for w in 2 4; do for st in 0 1; do for f in 0 1 2; do
  echo "$f $s $i $w $st"
done; done; done; done; done | xargs -P "$(nproc)" -n 5 bash -c 'one "$@"' _

printf '%-6s %-6s %-6s %-7s %9s %9s %9s %8s %8s %8s\n' class interp width layout straight reverse slice rev/str slc/str "per vf"
for s in 0 1; do for i in 0 1; do for w in 2 4; do for st in 0 1; do
  a=$(cat "$work/cg.0.$s.$i.$w.$st.ir"); b=$(cat "$work/cg.1.$s.$i.$w.$st.ir"); c=$(cat "$work/cg.2.$s.$i.$w.$st.ir")
  awk -v s="$s" -v i="$i" -v w="$w" -v st="$st" -v a="$a" -v b="$b" -v c="$c" -v n="$blocks" -v v="$voices" 'BEGIN {
    printf "%-6s %-6s %-6s %-7s %9.0f %9.0f %9.0f %8.3f %8.3f %8.3f\n", s ? "sse" : "plain", i ? "8-tap" : "linear",
      w == 2 ? "16-bit" : "float", st ? "stereo" : "mono", a / n, b / n, c / n, b / a, c / a, c / a / v }'
done; done; done; done
echo "(instructions per 64-frame block over $blocks blocks; per vf: slice over straight divided by the slice plan's $voices sounding voices per frame)"
