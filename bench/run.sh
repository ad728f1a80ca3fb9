#!/usr/bin/env bash
# Builds the launcher and the install-run benchmark in a Release tree without sanitizers and
# runs the benchmark once; with the Windows executable built (scripts/build-windows.sh, or
# ORVIK_BENCH_WINE naming one), its cold runs under Wine too.
# Usage: bench/run.sh [warm runs, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVIK_BENCH_BUILD:-$root/build-bench}
"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_SANITIZE=OFF -DORVIK_TESTS=OFF -DORVIK_BENCH=ON >/dev/null
cmake --build "$build" --target orvik-launcher orvik_prepare_bench orvik_json_bench
wine_exe=${ORVIK_BENCH_WINE:-$root/build/windows/orvik-launcher.exe}
wine=()
if [ -f "$wine_exe" ]; then wine=(--wine "$wine_exe"); else echo "no $wine_exe: no runs under Wine"; fi
"$build/bench/orvik_prepare_bench" "${wine[@]}" "$@"
"$build/bench/orvik_json_bench"
