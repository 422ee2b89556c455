#!/usr/bin/env bash
# Before and after in one run: builds this tree's benchmarks (bench/) twice in
# Release, once against the library as it was at BASE and once against the
# library of this tree, then runs the two binaries in turns, ROUNDS times
# each, and prints the median of every counter of every benchmark for both,
# with the load averages seen while they ran.
#
#   bench/compare.sh [BASE] [FILTER]
#
# BASE defaults to 4b136b4 (before the simulator's noise source, the sensor
# call's locked work and the eight-thread floor); FILTER to the benchmarks of
# bench/README.md's before/after table. KVN_BENCH_ROUNDS (default 3),
# KVN_BENCH_OUT (default build-compare), KVN_BENCH_BEFORE_TREE (where the
# BASE worktree goes, default /tmp/kvn-bench-before; removed at the end) and
# KVN_JOBS (default 6) can be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
base=${1:-4b136b4}
filter=${2:-'ExportCallLatency|SensorValueOfEveryMixSensor|InitTestLockCost|IdleOpenInstrumentsCpu|ApiRegulationPass255|TesselSimulatorStatusRead'}
rounds=${KVN_BENCH_ROUNDS:-3}
out=${KVN_BENCH_OUT:-build-compare}
jobs=${KVN_JOBS:-6}
mkdir -p "$out"
out=$(cd "$out" && pwd)

before=${KVN_BENCH_BEFORE_TREE:-/tmp/kvn-bench-before}
git worktree add --detach "$before" "$base"
trap 'git -C "$root" worktree remove --force "$before"' EXIT
# The same benchmark code on both sides: only the library differs.
rm -rf "$before/bench"
cp -r "$root/bench" "$before/bench"

build() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVN_BUILD_BENCH=ON \
        -DKVN_BUILD_TESTS=OFF -DKVN_BUILD_EXAMPLES=OFF > "$2.cmake.log"
    ninja -C "$2" -j "$jobs" kvn_bench > "$2.ninja.log"
}
mkdir -p "$out/before" "$out/after"
build "$before" "$out/before"
build "$root" "$out/after"

for round in $(seq 1 "$rounds"); do
    for side in before after; do
        echo "== round $round, $side; load average $(cut -d' ' -f1-3 /proc/loadavg)"
        cut -d' ' -f1 /proc/loadavg >> "$out/loads.txt"
        "$out/$side/bench/kvn_bench" --benchmark_filter="$filter" \
            --benchmark_out="$out/$side-$round.json" --benchmark_out_format=json > /dev/null
    done
done

python3 "$root/bench/compare_summary.py" "$out" "$rounds"
