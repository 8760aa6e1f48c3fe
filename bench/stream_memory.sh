#!/usr/bin/env bash
# Streaming keeps memory bounded, looped samples too. Two banks of 64 long 16-bit mono samples
# (several times the stream pool), one looped (a loop of 500,000 frames from frame 100,000, which
# every voice goes round more than once) and one played once through, each played by 64 voices,
# one a sample: rendered by calder-render from memory and streamed, and played live by calder-live
# with streaming on, on a JACK dummy server of its own. Prints each run's resident memory (maximum
# resident set of /usr/bin/time -v) against the bound preloads + pool + 50 MB, the pool's size
# beside the bank's, the time the pool took to make, and whether the streamed render equals the
# memory render sample for sample.
#
#   bash bench/stream_memory.sh [SAMPLE_FRAMES] [SECONDS]     (Release build in build/bench)
#
# CALDER_BENCH_BEFORE=DIR (a Release build tree of another commit) renders the same banks with
# that tree's calder-render as well, for before-and-after figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CALDER_BENCH_BUILD:-build/bench}
frames=${1:-1600000}
seconds=${2:-25}
before=${CALDER_BENCH_BEFORE:-}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target stream_bench calder-render calder-live >/dev/null
work=$(mktemp -d)
server="calder-stream-memory-$$"
jackd_pid=""
cleanup() {
  if [ -n "$jackd_pid" ]; then kill "$jackd_pid" 2>/dev/null || true; wait "$jackd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export CALDER_REGISTRY_DIR="$work/registry"  # the settings' defaults: 64 streaming voices, 1 s preroll
export CALDER_SHARED_PREFIX="$server"
mkdir -p "$CALDER_REGISTRY_DIR"
"$build/bench/stream_bench" --live-settings "$work/unused.wav"  # streaming on

for key in $(seq 0 63); do printf '%d 90 %02X 64\n' "$((key * 7))" "$key"; done >"$work/notes.txt"
peak_mib() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); printf "%.1f", $2 / 1024}' "$1"; }
wall_s() { awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$1"; }
# The peaks of a running program's own resident pages (anonymous and file) and of the shared
# memory it maps (JACK's port buffers), in MiB, sampled until it ends.
live_peaks() {
  local own=0 shm=0 a f s
  while [ -r "/proc/$1/status" ]; do
    a=$(awk '/^RssAnon:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
    f=$(awk '/^RssFile:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
    s=$(awk '/^RssShmem:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
    [ $((${a:-0} + ${f:-0})) -gt "$own" ] && own=$((${a:-0} + ${f:-0}))
    [ "${s:-0}" -gt "$shm" ] && shm=${s:-0}
    sleep 0.2
  done
  awk -v o="$own" -v s="$shm" 'BEGIN { printf "%.1f %.1f\n", o / 1024, s / 1024 }'
}
within() { awk -v s="$1" -v b="$2" 'BEGIN { print (s <= b ? "within" : "OVER") }'; }

render() {  # program mode bank tag -> $work/tag.{wav,out,time}
  local flag=""
  [ "$2" = stream ] && flag=--stream
  /usr/bin/time -v -o "$work/$4.time" "$1" --bank "$3" $flag --program 0 --rate 48000 --buffer 64 \
    --script "$work/notes.txt" --seconds "$seconds" --out "$work/$4.wav" >"$work/$4.out" 2>&1 || true
}

# The JACK server the live runs play on (its own name), up once it answers.
jackd -n "$server" -r -d dummy -r 48000 -p 256 >"$work/jackd.out" 2>&1 &
jackd_pid=$!
for _ in $(seq 100); do jack_lsp -s "$server" >/dev/null 2>&1 && break; sleep 0.1; done

echo "64 voices, one a sample, $seconds s at 48 kHz; banks of 64 16-bit mono samples of $frames frames"
for material in looped oneshot; do
  if [ "$material" = looped ]; then loop="100000 600000"; else loop="0 0"; fi
  # shellcheck disable=SC2086
  mkdir -p "$work/$material"
  bank=$(CALDER_BENCH_DIR="$work/$material" CALDER_BENCH_KEEP=1 "$build/bench/stream_bench" --make-bank bank 64 "$frames" $loop)
  bank_mib=$(du -smL "$work/$material" | awk '{print $1}')
  render "$build/tools/calder-render/calder-render" memory "$bank" "$material-memory"
  render "$build/tools/calder-render/calder-render" stream "$bank" "$material-stream"
  out="$work/$material-stream.out"
  pool=$(grep -o 'a pool of [0-9]* buffers ([0-9.]* MiB) made in [0-9.]* ms' "$out" || echo "no pool line")
  pool_mib=$(sed -n 's/.*(\([0-9.]*\) MiB).*/\1/p' <<<"$pool")
  preload_mib=$(grep -o 'preloads [0-9.]* MiB' "$out" | awk '{print $2}')
  same=$(cmp -s "$work/$material-memory.wav" "$work/$material-stream.wav" && echo "equal sample for sample" || echo "DIFFERENT")
  late=$(grep -c 'streamed blocks missing' "$out" || true)
  m=$(peak_mib "$work/$material-memory.time")
  s=$(peak_mib "$work/$material-stream.time")
  bound=$(awk -v p="$pool_mib" -v l="$preload_mib" 'BEGIN { printf "%.1f", p + l + 50 }')
  echo
  echo "== $material bank: $bank_mib MiB on disk"
  echo "calder-render --stream: $pool; preloads $preload_mib MiB; bank / pool = $(awk -v b="$bank_mib" -v p="$pool_mib" 'BEGIN { printf "%.1f", b / p }'); late-block warnings: $late"
  echo "resident: memory mode $m MiB ($(wall_s "$work/$material-memory.time") s), streamed $s MiB ($(wall_s "$work/$material-stream.time") s); bound preloads + pool + 50 = $bound MiB: $(within "$s" "$bound")"
  echo "streamed render against memory render: $same"
  if [ -n "$before" ]; then
    render "$before/tools/calder-render/calder-render" memory "$bank" "$material-before-memory"
    render "$before/tools/calder-render/calder-render" stream "$bank" "$material-before-stream"
    echo "before ($before): resident memory mode $(peak_mib "$work/$material-before-memory.time") MiB ($(wall_s "$work/$material-before-memory.time") s), streamed $(peak_mib "$work/$material-before-stream.time") MiB ($(wall_s "$work/$material-before-stream.time") s); pool $(grep -o 'made in [0-9.]* ms' "$work/$material-before-stream.out" || echo "time not given")"
  fi

  # Live on JACK with the settings' streaming (1 s preroll), the same notes for the same time.
  if jack_lsp -s "$server" >/dev/null 2>&1; then
    JACK_DEFAULT_SERVER="$server" /usr/bin/time -v -o "$work/$material-live.time" \
      "$build/tools/calder-live/calder-live" --driver JACK --bank "$bank" --program 0 --script "$work/notes.txt" \
      --seconds "$seconds" >"$work/$material-live.out" 2>&1 &
    timer=$!
    live=""
    for _ in $(seq 200); do live=$(pgrep -P "$timer" || true); [ -n "$live" ] && break; sleep 0.05; done
    live_peaks "${live:-$timer}" >"$work/$material-live.peaks"
    wait "$timer" || true
    live_pool=$(grep -o 'a pool of [0-9]* buffers ([0-9.]* MiB), preloads [0-9.]* MiB' "$work/$material-live.out" || echo "no pool line")
    live_bound=$(sed -n 's/.*(\([0-9.]*\) MiB), preloads \([0-9.]*\) MiB/\1 \2/p' <<<"$live_pool" | awk '{ printf "%.1f", $1 + $2 + 50 }')
    l=$(peak_mib "$work/$material-live.time")
    read -r own shm <"$work/$material-live.peaks"
    echo "calder-live (JACK, streaming): $live_pool; resident $l MiB, of which JACK's shared memory $shm MiB;"
    echo "  the program's own (anonymous and file pages) $own MiB; bound $live_bound MiB: $(within "$own" "${live_bound:-0}")"
    grep -E 'error|missing' "$work/$material-live.out" || true
  else
    echo "calder-live: no JACK server (install jackd2); live run skipped"
  fi
  rm -rf "${work:?}/$material"
done
