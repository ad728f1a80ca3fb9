#!/usr/bin/env bash
# Builds the 64-bit Windows launcher from this tree on Debian 12, as root.
#
# Debian's MinGW-w64 toolchain (posix threads) compiles everything, linked statically, through
# cmake/mingw-w64-x86_64.cmake. The libraries that Debian ships for Linux only (stb, GLFW,
# libzip, Dear ImGui) are cross-built from Debian's own source packages, at the versions the
# Linux build uses, into a cache that survives between runs (scripts/windows-deps.sh):
#
#   $ORVIK_WINDOWS_DEPS (default build/windows-deps)/<source package>-<source version>/
#
# Usage: bash scripts/build-windows.sh [--release] [--client-document=FILE] [--deps-only]
#   --release                 refuse a client document that still has placeholder digests
#   --client-document=FILE    embed the publisher's client document instead of the repository's
#   --deps-only               build the dependency cache alone
# Environment: ORVIK_WINDOWS_DEPS (cache folder), ORVIK_JOBS (parallel compile jobs, default 2).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps=${ORVIK_WINDOWS_DEPS:-$root/build/windows-deps}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${ORVIK_JOBS:-2}
host=x86_64-w64-mingw32
stamp=.complete

say() { echo "build-windows: $*" >&2; }

# The packages, Debian's sources and the dependency cache.
. "$root/scripts/windows-deps.sh"

# --- The launcher ------------------------------------------------------------------------------
# build/windows/orvik-launcher.exe: one self-contained 64-bit GUI program. Only system DLLs may
# be imported; anything else would have to ship beside the executable.
build_launcher() {
  local out=$root/build/windows
  cmake -S "$root" -B "$out" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVIK_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DORVIK_RELEASE="$release" "${launcher_options[@]}" >/dev/null
  cmake --build "$out" -j "$jobs" --target orvik-launcher
  local exe=$out/orvik-launcher.exe
  local foreign
  foreign=$("$host-objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }' |
            grep -Ev '^(advapi32|bcrypt|comdlg32|crypt32|dwmapi|gdi32|kernel32|msvcrt|ole32|opengl32|shell32|user32|winhttp|ws2_32|shlwapi|uxtheme|imm32|winmm|version|oleaut32)\.dll$' || true)
  if [ -n "$foreign" ]; then
    say "orvik-launcher.exe imports DLLs that are not part of Windows: $foreign"
    exit 1
  fi
  say "built $exe ($(stat -c %s "$exe") bytes)"
}

# --- Main ----------------------------------------------------------------------------------------

release=OFF
launcher_options=()
for arg in "$@"; do
  case "$arg" in
    --release) release=ON ;;
    --client-document=*) launcher_options+=("-DORVIK_CLIENT_DOCUMENT_FILE=${arg#*=}") ;;
    --deps-only) deps_only=1 ;;
    *) say "unknown argument: $arg"; exit 2 ;;
  esac
done

started=$SECONDS
install_packages
ensure_deb_src
build_dependencies
say "dependencies ready in $deps ($((SECONDS - started)) s)"
[ -n "${deps_only:-}" ] || build_launcher

