#!/usr/bin/env bash
# Cross-builds the Windows test programs of this folder and runs them under Wine, in a fresh
# Wine prefix with a private X server: the smoke program (GLFW window, one Dear ImGui frame,
# stb, libzip) and each platform test. Ends with a line "N passed, N failed".
# Usage: bash tests/windows/run.sh [gtest arguments]   (as root on Debian 12)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/windows-tests

bash "$root/scripts/build-windows.sh"
# The same dependency cache as the launcher's build.
cmake -S "$root/tests/windows" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DORVIK_WINDOWS_DEPS="${ORVIK_WINDOWS_DEPS:-$root/build/windows-deps}" >/dev/null
cmake --build "$build"

scratch=$(mktemp -d /tmp/orvik-wine.XXXXXX)
xvfb=""
cleanup() {
  WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The display first: Wine's desktop process starts with the prefix and keeps the display it
# found then.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$scratch/display")

# Mono and Gecko are not needed and would be offered for download.
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
started=$SECONDS
wineboot -i >/dev/null 2>&1
echo "wine prefix ready in $((SECONDS - started)) s"


passed=0
failed=0
run() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

run smoke timeout 120 wine "$build/smoke.exe"
for test in "$build"/orvik_windows_*_test.exe; do
  run "$(basename "$test" .exe)" timeout 300 wine "$test" --gtest_brief=1 "$@"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
