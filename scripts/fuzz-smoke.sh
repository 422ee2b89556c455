#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan/UBSan (and the standard
# library's own checks) and runs each one for the given number of seconds
# (default 30) on its corpus in fuzz/corpus. A crashing input is kept in
# build/fuzz/artifacts/<target>/ and printed in hexadecimal, so that a failed
# run can be replayed: build/fuzz/fuzz/<target>_fuzz <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=${KVN_JOBS:-$(nproc 2>/dev/null || echo 4)}

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKVN_BUILD_FUZZ=ON -DKVN_SANITIZE=address,undefined -DKVN_STDLIB_ASSERTIONS=ON \
    -DKVN_BUILD_TESTS=OFF -DKVN_BUILD_EXAMPLES=OFF > /dev/null
cmake --build build/fuzz -j "$jobs"

shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets"
    exit 0
fi

artifacts=build/fuzz/artifacts
rm -rf "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in "${targets[@]}"; do
    name=$(basename "$target" _fuzz)
    corpus="$work/$name"
    mkdir -p "$corpus" "$artifacts/$name"
    # New inputs go to a scratch copy: the committed corpus stays as it is.
    if [ -d "fuzz/corpus/$name" ]; then
        cp -r "fuzz/corpus/$name/." "$corpus/"
    fi
    # Leaks are checked once at exit, not after every input: the handles keep
    # the frames they queue until they are opened afresh, and the per-input
    # check would then scan the heap after nearly every input.
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -detect_leaks=0 \
        -artifact_prefix="$artifacts/$name/" "$corpus" > "$work/$name.log" 2>&1 &
    pids+=("$!:$name")
done
failed=0
for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    name=${entry#*:}
    if wait "$pid"; then
        echo "fuzz $name: $(grep -E '^(Done|#[0-9]+.*DONE)' "$work/$name.log" | tail -1)"
    else
        echo "fuzz $name: FAILED"
        tail -50 "$work/$name.log"
        for input in "$artifacts/$name"/*; do
            echo "-- $input ($(stat -c %s "$input") bytes); replay: build/fuzz/fuzz/${name}_fuzz $input"
            od -An -tx1 -v "$input"
        done
        failed=1
    fi
done
exit $failed
