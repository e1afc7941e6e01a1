#!/usr/bin/env bash
# Times `vqx-agent send` of a prepared snapshot of about 1 GiB of incompressible
# data through the relay of a local vqx-testservice (Release builds, 127.0.0.1)
# to its simulated target, which stores every object and verifies the recovery
# point (decrypting every chunk) before it signs the receipt. Then times a
# second send of the same snapshot, which only queries and reuses.
#
# Usage: bench/send-throughput.sh [SIZE_MIB]   (default 1024)
# Environment: VQX_BENCH_WORK (default /tmp/vqx-bench-send) holds the service,
# the agent's state and secrets, the source folder and the spool.
set -euo pipefail

repo_root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-1024}
work=${VQX_BENCH_WORK:-/tmp/vqx-bench-send}
build=$repo_root/build-bench-send

. "$repo_root/bench/lib.sh"
[ -x /usr/bin/time ] || {
  echo "/usr/bin/time is needed (apt-get install time)" >&2
  exit 1
}
bench_release_build "$build" vqx-agent vqx-testservice
agent=$build/src/agent/vqx-agent
testservice=$build/src/testservice/vqx-testservice

rm -rf "$work"
mkdir -p "$work/source"
chmod 700 "$work"
state=$work/state

echo "Source: $size_mib MiB of random data in 64 MiB files..."
for ((i = 0; i * 64 < size_mib; i++)); do
  head -c $((64 * 1024 * 1024)) /dev/zero |
    openssl enc -aes-256-ctr -K "$(printf '%064d' "$i")" -iv "$(printf '%032d' 9)" -nosalt > "$work/source/part-$i.bin"
done

trap bench_stop_service EXIT
bench_start_service "$testservice" "$work"
bench_enroll "$testservice" "$agent" "$state"

echo "Preparing..."
snapshot=$("$agent" prepare --source "$work/source" --state "$state" | sed -n 's/^Snapshot directory: //p')
objects=$(find "$snapshot/objects" -type f | wc -l)
bytes=$(find "$snapshot/objects" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "Prepared snapshot: $objects objects, $bytes encoded bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# measure NAME COMMAND...: wall time, CPU time and peak memory of the agent from /usr/bin/time -v.
measure() {
  local name=$1
  shift
  sync
  /usr/bin/time -v -o "$work/$name.time" "$@" > "$work/$name.out"
  local t=$work/$name.time wall user sys rss
  wall=$(bench_time_field "$t" wall)
  user=$(bench_time_field "$t" user)
  sys=$(bench_time_field "$t" sys)
  rss=$(bench_time_field "$t" rss)
  awk -v n="$name" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
    printf "%-12s %9.1f MB %8.2f s %8.1f MB/s  agent user %6.2f s sys %6.2f s  peak RSS %6.1f MiB\n",
      n, b / 1e6, w, b / 1e6 / w, u, s, r / 1024 }'
  cat "$work/$name.out"
}

measure send-first "$agent" send --snapshot "$snapshot" --state "$state" --trust "$trust"
measure send-again "$agent" send --snapshot "$snapshot" --state "$state" --trust "$trust"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
