#!/usr/bin/env bash
# Tries the launcher without the real services: serves a generated 1.8.9 mirror on loopback
# (the real documents' shapes with synthetic content, and a small Java stand-in for the game
# that opens no window but keeps running and writes to the launch log) and opens the launcher
# window against it, in a fresh home folder that is removed afterwards. Press Launch Offline
# and watch the installation, the progress bar, the start and the log. Closing the window ends
# the demo and the stand-in game.
#
# Usage: scripts/demo.sh [--keep]   (--keep leaves the demo's home folder in place and says where)
# Needs a display (DISPLAY); on a machine without one, run it under xvfb-run and look at it
# with screenshots (import -window root shot.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVIK_DEMO_BUILD:-$root/build/demo}
keep=false
[ "${1:-}" = "--keep" ] && keep=true

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display to open the window on (DISPLAY is not set)" >&2
  exit 1
fi
"$root/scripts/deps.sh" test >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_DEMO=ON >/dev/null
cmake --build "$build" --target orvik-launcher orvik_demo_mirror >&2

demo=$(mktemp -d /tmp/orvik-demo-XXXXXX)
home="$demo/home"
data="$home/.orvikclient"
mirror_pid=
cleanup() {
  # The stand-in game keeps running after the launcher closes, as the real game would: end the
  # one started from this demo's data folder.
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$data" ]; then kill "${proc#/proc/}" 2>/dev/null || true; fi
  done
  [ -n "$mirror_pid" ] && kill "$mirror_pid" 2>/dev/null || true
  if $keep; then echo "demo: its home folder is $home (launch log: $data/logs/latest-launch.log)"; else rm -rf "$demo"; fi
}
trap cleanup EXIT

javac --release 8 -d "$demo/classes" "$root/demo/Launch.java"
"$build/demo/orvik_demo_mirror" "$demo" "$demo/classes/net/minecraft/launchwrapper/Launch.class" &
mirror_pid=$!
for _ in $(seq 1 600); do
  [ -f "$demo/env" ] && break
  kill -0 "$mirror_pid" 2>/dev/null || { echo "demo: the mirror did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$demo/env" ] || { echo "demo: the mirror did not start in time" >&2; exit 1; }

java=$(command -v java)
mkdir -p "$data"
cat > "$data/launcher_config.json" <<JSON
{
  "memory_mb": 1024,
  "use_bundled_java": false,
  "java_path": "$java",
  "offline_name": "DemoPlayer",
  "microsoft_client_id": "00000000402b5328",
  "account": null
}
JSON

echo "demo: opening the launcher; its data folder is $data" >&2
mapfile -t mirror_env < "$demo/env"
env "${mirror_env[@]}" HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/orvik-launcher"
