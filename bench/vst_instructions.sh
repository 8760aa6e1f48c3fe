#!/usr/bin/env bash
# Instructions per rendered frame of the plug-in through the test host against the engine's own
# block render (vst_bench's two benchmarks), counted under callgrind: a figure a busy machine does
# not stretch, where the wall times of vst_bench vary by 10 to 30 %.
#
# Plug-in side: what the host's effProcessEvents and processReplacing calls cost (the test host's
# Process and SendMidi, with its output fill). Engine side: the MIDI ring writes and ProcessBlock.
# Loading the library, the bank and the engine are outside both counts. Each side renders one
# iteration of the benchmark's two-second piece in offline mode (CALDER_BENCH_OFFLINE: under
# callgrind the measured block times would hold voices back at random); the count is divided by the
# frames rendered.
#
#   bash bench/vst_instructions.sh [BUILD_DIR] [HOST_BLOCKS...]   (needs valgrind, python3)
#
# BUILD_DIR holds bench/vst_bench (default build/bench, configured and built in Release when
# missing); host blocks default to 64 256 1023.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/bench}"
shift || true
blocks=("$@")
[ ${#blocks[@]} -gt 0 ] || blocks=(64 256 1023)
if [ ! -x "$build/bench/vst_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON -DCALDER_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target vst_bench
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

count() {  # benchmark name, host block, toggled functions... -> "instructions iterations engine_block"
  local name=$1 block=$2
  shift 2
  local toggles=()
  for f in "$@"; do toggles+=("--toggle-collect=$f"); done
  CALDER_BENCH_OFFLINE=1 valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.out" \
    "${toggles[@]}" \
    "$build/bench/vst_bench" --benchmark_filter="^$name/$block\$" --benchmark_min_time=0.000001 \
    --benchmark_format=json >"$work/out.json" 2>/dev/null
  local ir
  ir=$(awk '/^summary:/ {print $2}' "$work/cg.out-01")  # the thread that renders
  python3 - "$work/out.json" "$ir" <<'EOF'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
print(sys.argv[2], run["iterations"], int(run.get("engine_block", 0)))
EOF
}

piece=88200  # the benchmark's two seconds at 44.1 kHz
printf '%-10s %14s %14s %8s\n' host_block plugin/frame engine/frame ratio
for block in "${blocks[@]}"; do
  read -r p_ir p_it _ < <(count BM_PluginProcessReplacing "$block" 'vst2::Vst2Instance::Process*' \
    'vst2::Vst2Instance::SendMidi*')
  read -r e_ir e_it e_block < <(count BM_EngineBlocks "$block" 'CTesselEngine::ProcessBlock*' \
    'CTesselMidiBuffer::WriteBytes*')
  python3 - "$block" "$p_ir" "$p_it" "$e_ir" "$e_it" "$e_block" "$piece" <<'EOF'
import sys
block, p_ir, p_it, e_ir, e_it, e_block, piece = map(int, sys.argv[1:])
frames = lambda step: -(-piece // step) * step  # both loops render whole blocks past the piece's end
p = p_ir / (p_it * frames(block))
e = e_ir / (e_it * frames(e_block))
print(f"{block:<10} {p:14.1f} {e:14.1f} {p / e:8.3f}   (engine block {e_block})")
EOF
done
