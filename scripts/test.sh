#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [build directory] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

bash "$root/scripts/setup.sh"
# The test build's default service origins are the loopback ports on which
# the check-service end-to-end test runs vqx-testservice; they lie below the
# ephemeral range, so no free-port listener or outgoing connection takes them.
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=ON \
  -DVQX_DEFAULT_API_ORIGIN=https://127.0.0.1:27801 -DVQX_DEFAULT_CONNECT_ORIGIN=https://127.0.0.1:27802 "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
