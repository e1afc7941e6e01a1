#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
# Usage: scripts/test.sh [build directory] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

bash "$root/scripts/setup.sh"
source "$root/scripts/compiler-cache.sh"
# The test build's default service origins are loopback ports, so nothing a
# test runs can reach another address; the tests that exercise the default
# origins point them at their own test service, on the ports it chose, with
# VQX_TEST_SERVICE_ORIGINS. The test service also serves the releases, so the
# release host is loopback. The engine hands update packages to an updater on
# a private socket that the test names in VQX_TEST_UPDATER_SOCKET. Installed
# builds read neither variable.
# Test builds carry line tables only: enough for sanitizer reports and
# backtraces, and a third less compile and link time than full debug info.
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=ON \
  -DVQX_DEFAULT_API_ORIGIN=https://127.0.0.1:27801 -DVQX_DEFAULT_CONNECT_ORIGIN=https://127.0.0.1:27802 \
  -DVQX_RELEASE_HOST=127.0.0.1 -DVQX_UPDATER_SOCKET_VARIABLE=VQX_TEST_UPDATER_SOCKET -DVQX_SERVICE_ORIGINS_VARIABLE=VQX_TEST_SERVICE_ORIGINS \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" "${compiler_cache[@]}" "$@"
cmake --build "$build"
# The end-to-end tests spend most of their time waiting for the daemon's turns
# and the test service, so twice as many run as there are cores.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(( $(nproc) * 2 ))"
