#!/usr/bin/env bash
# Instructions per voice-sample, streamed against in memory: the stream benchmark's 1,000 voices
# (each on its own looped sample of a 256 MiB bank) rendered under callgrind, once from memory
# and once streamed, counting only the engines' block renders (the streamed side's reads are
# served inline after every block and counted with it; the system's own work in the reads is
# not). The first SKIP blocks (default 3000, 4 s: past every sample's preload and its first loop
# wrap) run uninstrumented. Prints both sides, per voice-sample, and their ratio (goal <= 1.15).
#
#   bash bench/stream_instructions.sh [BUILD_DIR] [BLOCKS] [SKIP]
#
# BUILD_DIR holds bench/stream_bench (configure with -DCALDER_BENCH=ON); default build/bench,
# configured and built in Release when missing. BLOCKS: blocks measured per side (default 500).
# The bank is written once into CALDER_BENCH_DIR (default the system's temporary folder) and kept.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build/bench}"
blocks="${2:-500}"
skip="${3:-3000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/stream_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON -DCALDER_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target stream_bench
fi
export CALDER_BENCH_KEEP=1 CALDER_BENCH_BLOCKS="$blocks" CALDER_BENCH_SKIP_BLOCKS="$skip"
# Written (and read once) outside callgrind.
CALDER_BENCH_BLOCKS=1 CALDER_BENCH_SKIP_BLOCKS=0 "$build/bench/stream_bench" --benchmark_filter='BM_VoiceSample/0' >/dev/null 2>&1

declare -A ir
for mode in 0 1; do
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$mode" --instr-atstart=no --collect-atstart=no \
    --toggle-collect='CTesselEngine::ProcessBlock()' \
    "$build/bench/stream_bench" --benchmark_filter="BM_VoiceSample/$mode" >"$work/out.$mode" 2>"$work/err.$mode"
  ir[$mode]=$(callgrind_annotate "$work/cg.$mode" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
done
voices=$(grep -o 'voices=[0-9]*' "$work/out.0" | head -1 | cut -d= -f2)
samples=$(( blocks * 64 * voices ))
awk -v m="${ir[0]}" -v s="${ir[1]}" -v n="$samples" 'BEGIN {
  printf "instructions per voice-sample: memory %.1f, streamed %.1f, streamed/memory %.3f\n", m / n, s / n, s / m }'
