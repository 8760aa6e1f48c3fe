#!/usr/bin/env bash
# First loads of a bank from the page cache, each in a fresh process, beside `cat` of the same
# files. Makes a bank of about 500 MB (SAMPLES pool samples of FRAMES 16-bit frames each; default
# 250 x 1,000,000: 2 MB a sample) with stream_bench, reads it once so that it lies in the page
# cache (nothing is dropped from it), then has first_load_bench load it RUNS times in fresh
# processes with transparent huge pages as the machine sets them and with them off for the
# loading process (prctl PR_SET_THP_DISABLE; the machine's setting is left alone). Prints the
# median GB/s of the loads, of `cat` runs made between them, their ratio and the minor page faults
# of a load, and the machine's load average before and after.
#
#   bash bench/first_load.sh [SAMPLES [FRAMES [RUNS]]]     (Release build in build/bench)
#
# CALDER_LOAD_OTHER=PROGRAM also runs PROGRAM (first_load_bench built from another tree, for a
# before-and-after comparison) on the same bank.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CALDER_BENCH_BUILD:-build/bench}
samples=${1:-250}
frames=${2:-1000000}
export CALDER_LOAD_RUNS=${3:-7}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target stream_bench first_load_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bank=$(CALDER_BENCH_DIR="$work" CALDER_BENCH_KEEP=1 "$build/bench/stream_bench" --make-bank load "$samples" "$frames")
export CALDER_LOAD_BANK=$bank
echo "bank: $samples samples of $frames frames, $(du -smL "$(dirname "$bank")" | awk '{print $1}') MB;" \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
run() {  # label program
  echo "== $1"
  "$2" --benchmark_counters_tabular=true 2>/dev/null | grep -E '^(Benchmark|BM_)'
}
run "this tree" "$build/bench/first_load_bench"
if [ -n "${CALDER_LOAD_OTHER:-}" ]; then run "$CALDER_LOAD_OTHER" "$CALDER_LOAD_OTHER"; fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
