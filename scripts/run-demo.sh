#!/usr/bin/env bash
# Builds the library and the demo client, then runs the demo against
# simulated instruments (no hardware needed).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${KVN_BUILD_PACKAGES[@]}"

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKVN_BUILD_TESTS=OFF -DKVN_BUILD_EXAMPLES=ON
cmake --build build/demo --target kvn_demo
./build/demo/examples/kvn_demo
