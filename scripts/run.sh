#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs it; arguments go to the launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" --target orvik-launcher >&2
exec "$root/build/release/orvik-launcher" "$@"
