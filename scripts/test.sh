#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [build directory] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=ON "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
