#!/usr/bin/env bash
# Builds the library and passes every test: a warning-clean build with ctest,
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer with the
# standard library's own checks, again under ThreadSanitizer built with clang
# (so that the tree stays warning-clean with both compilers), and a short run
# of every fuzz target on its corpus. Ends with the ctest summary of each build.
# The stress test (ctest label "stress") runs KVN_STRESS_SECONDS in the plain
# build (60 by default) and KVN_SANITIZED_STRESS_SECONDS under the sanitizers
# (15 by default); KVN_STRESS_SEED replays a run's random choices.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${KVN_BUILD_PACKAGES[@]}" "${KVN_TEST_PACKAGES[@]}"
ensure_comma_decimal_locale

jobs=${KVN_JOBS:-$(nproc 2>/dev/null || echo 4)}
fuzz_seconds=${KVN_FUZZ_SECONDS:-30}
stress_seconds=${KVN_STRESS_SECONDS:-60}
sanitized_stress_seconds=${KVN_SANITIZED_STRESS_SECONDS:-15}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

# build_and_test <name> <build dir> <cmake options...>; the environment of the
# test run comes from the caller.
build_and_test() {
    local name=$1 dir=$2
    shift 2
    echo "== $name"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_WERROR=ON "$@"
    cmake --build "$dir" -j "$jobs"
    echo "-- $name" >> "$summary"
    (cd "$dir" && ctest -j "$jobs" --output-on-failure) | tee -a "$summary"
}

KVN_STRESS_SECONDS=$stress_seconds \
    build_and_test "Plain build (warnings are errors)" build/release -DKVN_BUILD_BENCH=ON

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    KVN_STRESS_SECONDS=$sanitized_stress_seconds \
    build_and_test "AddressSanitizer + UndefinedBehaviorSanitizer, standard library checks" \
    build/asan -DKVN_SANITIZE=address,undefined -DKVN_STDLIB_ASSERTIONS=ON

# Its own build directory: a compiler is chosen only when a build is first
# configured.
CC=clang CXX=clang++ \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" KVN_STRESS_SECONDS=$sanitized_stress_seconds \
    build_and_test "ThreadSanitizer (clang)" build/tsan-clang -DKVN_SANITIZE=thread

echo "== Fuzz targets, ${fuzz_seconds} s each"
scripts/fuzz-smoke.sh "$fuzz_seconds"

echo "== Summary"
grep -E "^-- |tests passed|tests failed out of|Total Test time|\(Skipped\)|\(Not Run\)" "$summary"
