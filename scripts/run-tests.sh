#!/usr/bin/env bash
# Builds the library and passes every test: a warning-clean build with ctest,
# the same tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# and a short run of every fuzz target on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${KVN_BUILD_PACKAGES[@]}" "${KVN_TEST_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 4)
fuzz_seconds=${KVN_FUZZ_SECONDS:-30}

echo "== Build (warnings are errors) and test"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKVN_WERROR=ON -DKVN_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
(cd build/release && ctest -j "$jobs" --output-on-failure) | tee -a "$summary"

echo "== Build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKVN_WERROR=ON -DKVN_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j "$jobs" --output-on-failure) | tee -a "$summary"

echo "== Fuzz targets, ${fuzz_seconds} s each"
scripts/fuzz-smoke.sh "$fuzz_seconds"

echo "== Summary (plain build, then sanitizers)"
grep -E "tests passed|tests failed out of|Total Test time" "$summary"
