#!/usr/bin/env bash
# The library index's speed: makes 10,000 small bank files in a scratch folder (nothing is kept),
# indexes them and runs the same number of rows through a bare insert loop on the same ODBC driver,
# then times the first 2,000 rows of a search over 200,000 rows. Prints files/s, rows/s, both
# sides' rows/s with their ratio, and the search's median and worst time.
#
#   bash bench/library_index_bench.sh [BUILD_DIR] [BANKS]
#
# BUILD_DIR holds bench/library_index_bench (configure with -DCALDER_BENCH=ON); default
# build/bench, configured and built in Release when missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build/bench}"
banks="${2:-10000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/library_index_bench" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_BENCH=ON -DCALDER_TESTS=OFF >/dev/null
  cmake --build "$build" -j4 --target library_index_bench
fi
"$build/bench/library_index_bench" --make-banks "$work/banks" "$banks"
"$build/bench/library_index_bench" "$work/banks"
