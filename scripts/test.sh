#!/usr/bin/env bash
# Installs what is missing and runs every test:
#   1. the Windows executable and the Windows platform tests, cross-built and run under Wine
#      (tests/windows/run.sh);
#   2. everything built for Linux with AddressSanitizer and UndefinedBehaviorSanitizer, every
#      test run with ctest, among them the Windows executable run under Wine as a user runs it;
#   3. each fuzz target briefly.
# A failed test, a sanitizer report or a fuzz finding fails the run. Arguments go to ctest
# (and, when given, the Windows and fuzz steps are left out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/asan"
"$root/scripts/deps.sh" test
windows=()
if [ $# -eq 0 ]; then
  bash "$root/tests/windows/run.sh"
  windows=(-DORVIK_WINDOWS_LAUNCHER="$root/build/windows/orvik-launcher.exe"
           -DORVIK_WINDOWS_STANDIN="$root/build/windows-tests/standin/java.exe")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_TESTS=ON "${windows[@]}" >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$build" && ctest --output-on-failure -j2 "$@")
if [ $# -eq 0 ]; then
  "$root/scripts/fuzz.sh" 10
fi
