#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, starting from
# seeds made from the known-answer vectors in tests/data and from every
# regression input kept in fuzz/regressions. Any finding fails the run and
# leaves the input in the build directory.
# Usage: scripts/fuzz.sh [build directory] [seconds per target]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${2:-20}"

bash "$root/scripts/setup.sh"
source "$root/scripts/compiler-cache.sh"
# -O1 with line tables: what the sanitizers need for fast runs and readable
# reports, at about half the compile time of -O2 with full debug info.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DVQX_FUZZ=ON -DVQX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "${compiler_cache[@]}"
cmake --build "$build" --target fuzzers

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 "$root/fuzz/make_seeds.py" "$root" "$seeds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for target in "$seeds"/*/; do
  name="$(basename "$target")"
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus" "$build/fuzz-findings/$name"
  regressions="$root/fuzz/regressions/$name"
  mkdir -p "$regressions"
  extra=()
  [ -f "$seeds/$name.dict" ] && extra+=("-dict=$seeds/$name.dict")
  echo "== $name (${seconds}s)"
  if ! "$build/fuzz/$name" "$corpus" "$target" "$regressions" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$name/" \
      "${extra[@]}" 2>"$build/fuzz-$name.log"; then
    tail -n 60 "$build/fuzz-$name.log"
    failed+=("$name")
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/fuzz-$name.log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz findings in: ${failed[*]} (inputs in $build/fuzz-findings)"
  exit 1
fi
