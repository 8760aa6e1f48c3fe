#!/usr/bin/env bash
# The whole test suite: installs what is missing, then
#   1. the main build under AddressSanitizer and UndefinedBehaviorSanitizer, all tests (the
#      Ardour render test loads the plug-in of a plain build, made first);
#   2. the concurrency tests again under ThreadSanitizer;
#   3. the libFuzzer targets (clang), each for a short time on its committed corpus.
# Set CALDER_FUZZ_SECONDS to change the fuzzing time per target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --tests
jobs=$(nproc)
fuzz_seconds=${CALDER_FUZZ_SECONDS:-30}

echo "== the plug-in without sanitizers (a sanitized library cannot load into Ardour)"
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALDER_TESTS=OFF
cmake --build build/plain -j "$jobs" --target CalderNova

echo "== build and test (ASan + UBSan)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALDER_SANITIZE=ON \
  -DCALDER_HOST_PLUGIN="$PWD/build/plain/vst/CalderNova.so"
cmake --build build/test -j "$jobs"
# Undefined behaviour ends a program with a status of its own (86), so that a test expecting a
# program it runs to fail (status 1) cannot take a sanitizer's report for that failure.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86 \
  ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error -LE fuzz

echo "== concurrency tests (TSan)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALDER_TSAN=ON
cmake --build build/tsan -j "$jobs" --target concurrency_tests
if ctest --test-dir build/tsan -N -L concurrency | grep -q 'Total Tests: [1-9]'; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L concurrency
fi

echo "== fuzzing (clang, libFuzzer, ${fuzz_seconds} s a target)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCALDER_FUZZ=ON -DCALDER_TESTS=OFF -DCALDER_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build/fuzz -j "$jobs" --target fuzzers
if ctest --test-dir build/fuzz -N -L fuzz | grep -q 'Total Tests: [1-9]'; then
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir build/fuzz -j "$jobs" --output-on-failure -L fuzz
fi
echo "== all tests passed"
