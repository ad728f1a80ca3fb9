#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is already there.
# Usage: scripts/deps.sh build|test|fuzz|windows
set -euo pipefail
mode=${1:-build}

packages=(g++ cmake ninja-build pkg-config ccache libglfw3-dev libimgui-dev libstb-dev libgl-dev fonts-noto-cjk
          libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libssl-dev zlib1g-dev)
if [ "$mode" = windows ]; then
  # The Windows cross build (scripts/build-windows.sh): Debian's MinGW-w64 toolchain with the
  # posix thread model, zlib for MinGW, dpkg-dev for `apt-get source`, Wine to run the tests,
  # and the Linux build's packages that also serve it (headers, the ImGui version to match).
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64 googletest imagemagick
             xvfb xauth libgl1-mesa-dri xdotool xclip)
fi
if [ "$mode" = test ]; then
  # The install benchmark counts the launcher's file-system calls with strace.
  packages+=(strace)
fi
if [ "$mode" = fuzz ]; then
  # libFuzzer comes with clang's runtime; clang 16 is the first Debian 12 clang that compiles
  # libstdc++ 12's std::expected.
  packages+=(clang-16 libclang-rt-16-dev)
fi
if [ "$mode" = test ]; then
  packages+=(libgtest-dev googletest libcpp-httplib-dev default-jdk-headless zip xvfb xdotool xclip imagemagick libgl1-mesa-dri xauth)
fi

# One query for all: unknown names make it exit non-zero, which is no error here.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/install ok installed$/ { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done
# A JDK from elsewhere on the machine is as good as Debian's.
if [ "$mode" = test ] && command -v javac >/dev/null 2>&1; then
  missing=("${missing[@]/default-jdk-headless}")
fi
missing=($(printf '%s\n' "${missing[@]}" | sed '/^$/d'))

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
