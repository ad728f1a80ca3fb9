#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, then runs each fuzz target briefly. A sanitizer report or a fuzz finding
# fails the run. Arguments go to ctest (and, when given, the fuzz runs are left out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/asan"
"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_TESTS=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$build" && ctest --output-on-failure -j2 "$@")
if [ $# -eq 0 ]; then
  "$root/scripts/fuzz.sh" 10
fi
