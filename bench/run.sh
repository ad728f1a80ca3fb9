#!/usr/bin/env bash
# Builds the launcher and the install-run benchmark in a Release tree without sanitizers and
# runs the benchmark once. Usage: bench/run.sh [warm runs, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVIK_BENCH_BUILD:-$root/build-bench}
"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_SANITIZE=OFF -DORVIK_TESTS=OFF -DORVIK_BENCH=ON >/dev/null
cmake --build "$build" --target orvik-launcher orvik_prepare_bench orvik_json_bench
"$build/bench/orvik_prepare_bench" "$@"
"$build/bench/orvik_json_bench"
