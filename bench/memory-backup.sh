#!/usr/bin/env bash
# Peak memory of the agent as the number of files grows: `vqx-agent prepare`
# and whole `vqx-agent backup` runs (the first, then one of the unchanged
# dataset) of many small files through a local vqx-testservice on 127.0.0.1,
# each under /usr/bin/time -v: wall time, CPU time and peak resident memory.
#
# Usage: bench/memory-backup.sh [--files N] [--prepare-only] [DATASET_DIR]
#   --files N        small files of the dataset built when DATASET_DIR is missing (default 200000)
#   --prepare-only   measure `vqx-agent prepare` only
#   DATASET_DIR      default /tmp/vqx-bench-small-N, built with make-dataset.sh --small-only N
# Environment:
#   VQX_BENCH_WORK   (default /tmp/vqx-bench-memory) holds the service and the agent's state
#   VQX_BENCH_BUILD  an existing build directory to use instead of a fresh Release build
#   VQX_BENCH_WRAP   a command the agent runs under, e.g. "heaptrack -o /tmp/prepare" to see
#                    which allocations make the peak (then heaptrack_print --print-peaks)
set -euo pipefail

repo_root=$(cd "$(dirname "$0")/.." && pwd)
. "$repo_root/bench/lib.sh"
files=200000
prepare_only=0
dataset=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --prepare-only) prepare_only=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) dataset=$1; shift ;;
  esac
done
dataset=$(realpath -m "${dataset:-/tmp/vqx-bench-small-$files}")
work=${VQX_BENCH_WORK:-/tmp/vqx-bench-memory}
build=${VQX_BENCH_BUILD:-$repo_root/build-bench-backup}
read -r -a wrap <<< "${VQX_BENCH_WRAP:-}"

bench_install_missing /usr/bin/time:time
[ -n "${VQX_BENCH_BUILD:-}" ] || bench_release_build "$build" vqx-agent vqx-testservice
agent=$build/src/agent/vqx-agent
testservice=$build/src/testservice/vqx-testservice
[ -d "$dataset" ] || "$repo_root/bench/make-dataset.sh" --small-only "$files" "$dataset"

trap bench_stop_service EXIT
bench_fresh_work "$testservice" "$agent" "$work"

echo "Dataset: $dataset, $(find "$dataset" -type f | wc -l) files; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
find "$dataset" -type f -print0 | xargs -0 cat > /dev/null

# measure NAME ARGUMENT...: one agent command, measured; its output stays in $work/NAME.out.
measure() {
  local name=$1
  shift
  sync
  if ! /usr/bin/time -v -o "$work/$name.time" "${wrap[@]}" "$agent" "$@" > "$work/$name.out" 2> "$work/$name.err"; then
    echo "$name failed:" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
  local t=$work/$name.time
  awk -v n="$name" -v w="$(bench_time_field "$t" wall)" -v u="$(bench_time_field "$t" user)" \
    -v s="$(bench_time_field "$t" sys)" -v r="$(bench_time_field "$t" rss)" \
    'BEGIN { printf "%-18s wall %8.2f s  user %7.2f s  sys %7.2f s  peak RSS %7.1f MiB\n", n, w, u, s, r / 1024 }'
}

measure prepare prepare --source "$dataset" --state "$state"
rm -rf "$state/spool"
[ "$prepare_only" -eq 1 ] && exit 0
measure backup-first backup --source "$dataset" --state "$state" --trust "$trust"
measure backup-unchanged backup --source "$dataset" --state "$state" --trust "$trust"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
