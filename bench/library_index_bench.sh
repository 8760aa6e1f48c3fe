#!/usr/bin/env bash
# The library index's speed: makes 10,000 small bank files in a scratch folder (nothing is kept),
# indexes them and runs the same number of rows through a bare insert loop on the same ODBC driver,
# then times the first 2,000 rows of a search over 200,000 rows. Prints files/s, rows/s, both
# sides' rows/s with their ratio, and the search's median and worst time.
#
#   bash bench/library_index_bench.sh [BUILD_DIR] [BANKS] [RUNS]
#
# BUILD_DIR holds bench/library_index_bench (configure with -DCALDER_BENCH=ON); default
# build/bench, configured and built in Release when missing. The bare loop inserts exactly the rows
# the indexing wrote (read back from its database), a bank's rows in one transaction as the update
# commits them. RUNS (default 3) runs of both sides, one after the other, each with the load
# average before and after; the median ratio closes the output.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build/bench}"
banks="${2:-10000}"
runs="${3:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/library_index_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON -DCALDER_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target library_index_bench
fi
"$build/bench/library_index_bench" --make-banks "$work/banks" "$banks"
sync -f "$work"  # the new files reach the disk before the clock runs, not while it does
ratios=()
for ((run = 1; run <= runs; run++)); do
  echo "--- run $run of $runs"
  out="$("$build/bench/library_index_bench" "$work/banks" --benchmark_filter="$([ "$run" = 1 ] && echo . || echo 'Index|Bare')")"
  echo "$out"
  ratios+=("$(sed -n 's/^ratio index \/ bare loop (rows\/s): //p' <<<"$out")")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{r[NR] = $1} END {printf "ratios %s; median %s\n", r[1] (NR > 1 ? " .. " r[NR] : ""), r[int((NR + 1) / 2)]}'
