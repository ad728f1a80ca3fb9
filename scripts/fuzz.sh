#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while from its seed corpus.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET ...]
#   SECONDS_PER_TARGET  default 10 (what the test command runs); hours for a long run
#   TARGET              settings version asset_index runtime signin natives event_line (default: all)
# Each target keeps the inputs it found in build/fuzz/corpus/TARGET for the next run; an input
# that breaks a target is saved as build/fuzz/crashes/TARGET-* and the script fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings version asset_index runtime signin natives event_line)

"$root/scripts/deps.sh" fuzz
CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIK_FUZZ=ON -DORVIK_WINDOW=OFF -DORVIK_TESTS=OFF >/dev/null
cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

# Real documents seed the targets that read them.
seeds_for() {
  case "$1" in
    version) echo "$root/tests/data/mojang/1.8.9.mojang-exact.json $root/resources/OrvikClient.json" ;;
    asset_index) echo "$root/tests/data/mojang/1.8.mojang-exact.json" ;;
    runtime) echo "$root/tests/data/mojang/java-runtime-all.json" ;;
  esac
}

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/crashes"
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  for s in $(seeds_for "$t"); do cp -n "$s" "$corpus/" 2>/dev/null || true; done
  log="$build/$t.log"
  # Checked-in seeds, where a target has any beyond the real documents.
  extra=()
  [ -d "$root/fuzz/corpus/$t" ] && extra=("$root/fuzz/corpus/$t")
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=30 \
       -max_len=1048576 -artifact_prefix="$build/crashes/$t-" "$corpus" "${extra[@]}" >"$log" 2>&1; then
    status=clean
  else
    status="CRASH (see $log)"
    failed=1
    tail -n 40 "$log" | sed "s/^/  $t: /" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz $t: ${runs:-?} executions in ${seconds}s, corpus $(ls "$corpus" | wc -l) inputs, $status"
done
exit $failed
