#!/usr/bin/env bash
# Streaming keeps memory bounded. A bank of 64 long looped samples (several times the stream pool)
# is played by 64 voices, each on its own sample: rendered by calder-render from memory and
# streamed, and played live by calder-live on the file driver with streaming on. Prints each run's
# resident memory (maximum resident set of /usr/bin/time -v) against the bound preloads + pool +
# 50 MB, the time the pool took to make, and whether the streamed render equals the memory render
# sample for sample.
#
#   bash bench/stream_memory.sh [SAMPLE_FRAMES] [SECONDS]     (Release build in build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CALDER_BENCH_BUILD:-build/bench}
frames=${1:-600000}
seconds=${2:-20}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target stream_bench calder-render calder-live >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CALDER_REGISTRY_DIR="$work/registry"  # the settings' defaults: 64 streaming voices
mkdir -p "$CALDER_REGISTRY_DIR"

bank=$(CALDER_BENCH_DIR="$work" CALDER_BENCH_KEEP=1 "$build/bench/stream_bench" --make-bank big 64 "$frames")
bank_mb=$(du -smL "$(dirname "$bank")" | awk '{print $1}')
for key in $(seq 0 63); do printf '%d 90 %02X 64\n' "$((key * 7))" "$key"; done >"$work/notes.txt"

peak_kb() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$1"; }
render() {  # mode (memory|stream) -> output file
  local flag=""
  [ "$1" = stream ] && flag=--stream
  /usr/bin/time -v -o "$work/$1.time" "$build/tools/calder-render/calder-render" --bank "$bank" $flag --program 0 \
    --rate 48000 --buffer 64 --script "$work/notes.txt" --seconds "$seconds" --out "$work/$1.wav" \
    >"$work/$1.out" 2>&1
}
render memory
render stream
pool=$(grep -o 'a pool of [0-9]* buffers ([0-9.]* MiB) made in [0-9.]* ms' "$work/stream.out")
pool_mb=$(sed 's/.*(\([0-9.]*\) MiB).*/\1/' <<<"$pool")
preload_mb=$(grep -o 'preloads [0-9.]* MiB' "$work/stream.out" | awk '{print $2}')
same=$(cmp -s "$work/memory.wav" "$work/stream.wav" && echo "equal sample for sample" || echo "DIFFERENT")
late=$(grep -c 'streamed blocks missing' "$work/stream.out" || true)

echo "bank: 64 samples of $frames frames, $bank_mb MB; 64 voices, one a sample, $seconds s at 48 kHz"
echo "calder-render --stream: $pool; preloads $preload_mb MiB; late-block warnings: $late"
awk -v m="$(peak_kb "$work/memory.time")" -v s="$(peak_kb "$work/stream.time")" -v p="$pool_mb" -v l="$preload_mb" \
  'BEGIN { bound = l + p + 50;
           printf "resident: memory mode %.1f MiB, streamed %.1f MiB (bound preloads + pool + 50 = %.1f MiB: %s)\n",
                  m / 1024, s / 1024, bound, s / 1024 <= bound ? "within" : "OVER" }'
echo "streamed render against memory render: $same"

# Live: the file driver playing the same notes with streaming on, as the settings ask (the
# settings' preroll of 1 s), for the same time.
"$build/bench/stream_bench" --live-settings "$work/live.wav"
/usr/bin/time -v -o "$work/live.time" "$build/tools/calder-live/calder-live" --driver File --bank "$bank" --program 0 \
  --script "$work/notes.txt" --seconds "$seconds" >"$work/live.out" 2>&1 || true
awk -v s="$(peak_kb "$work/live.time")" 'BEGIN { printf "calder-live (file driver, streaming): resident %.1f MiB\n", s / 1024 }'
grep -E 'error|missing' "$work/live.out" || true
