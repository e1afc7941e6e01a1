#!/usr/bin/env bash
# Configures a Release build with the benchmarks in build-bench (beside this
# folder's parent), builds vqx-bench and runs it. Extra arguments go to the
# benchmark program, e.g. --benchmark_filter=FastCdc.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${root}/build-bench"
cmake -S "${root}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_BUILD_BENCHMARKS=ON -DVQX_BUILD_TESTS=OFF
ninja -C "${build}" vqx-bench
"${build}/bench/vqx-bench" "$@"
