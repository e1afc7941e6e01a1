#!/usr/bin/env bash
# Times `vqx-agent prepare` (Release build) against `restic backup` into a fresh
# local repository (default compression) and `borg create` (zstd level 1,
# chunker parameters close to ours: 256 KiB minimum, 1 MiB average, 4 MiB
# maximum), on the same dataset, one run each with a warm page cache. Prints
# wall time, throughput, CPU time and peak resident memory of each (from
# /usr/bin/time -v) and the throughput ratios.
#
# Usage: bench/compare-prepare.sh [DATASET_DIR] [--large-file]
#   DATASET_DIR   default /tmp/vqx-bench-dataset; built with make-dataset.sh when missing
#   --large-file  also prepare one 4 GiB file of random data and report vqx-agent's peak memory
# Environment: VQX_BENCH_WORK (default /tmp/vqx-bench-work) holds repositories and state.
#
# restic, borgbackup and time are installed with apt-get when missing; they are
# comparison tools only, not dependencies of the agent.
set -euo pipefail

repo_root=$(cd "$(dirname "$0")/.." && pwd)
dataset=/tmp/vqx-bench-dataset
large_file=0
for argument in "$@"; do
  case "$argument" in
    --large-file) large_file=1 ;;
    -*) echo "unknown option $argument" >&2; exit 2 ;;
    *) dataset=$argument ;;
  esac
done
work=${VQX_BENCH_WORK:-/tmp/vqx-bench-work}
build=$repo_root/build-bench-prepare

. "$repo_root/bench/lib.sh"
bench_install_missing restic:restic borg:borgbackup /usr/bin/time:time
bench_release_build "$build" vqx-agent
agent=$build/src/agent/vqx-agent

if [ ! -d "$dataset" ]; then
  "$repo_root/bench/make-dataset.sh" "$dataset"
fi

rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"

# --- the agent's enrollment record and repository secret, all inside $work ----
agent_identifier=$(sed -n 's/^VQX_AGENT_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
state=$work/vqx-state
mkdir -p "$state"
chmod 700 "$state"
cat > "$state/config.json" <<'JSON'
{
  "schema": "vqx.agent-config.v1",
  "deviceId": "dev_benchmarkbenchmarkbench",
  "tenantId": "tenant-bench",
  "repositoryId": "repo-bench",
  "role": "agent",
  "signingPublicKey": "c2lnbg",
  "encryptionPublicKey": "ZW5j",
  "apiOrigin": "https://api.vqx.example",
  "connectOrigin": "https://connect.vqx.example",
  "serviceKeyId": "",
  "enrolledAt": "2026-01-05T10:20:30+00:00"
}
JSON
chmod 600 "$state/config.json"
secret_folder=$work/vqx-data/$agent_identifier/keychain/$agent_identifier.identity.v1
mkdir -p "$secret_folder"
chmod -R 700 "$work/vqx-data"
head -c 32 /dev/urandom > "$secret_folder/repository-root-secret"
chmod 600 "$secret_folder/repository-root-secret"

# --- measuring -----------------------------------------------------------------
warm_cache() { find "$1" -type f -print0 | xargs -0 cat > /dev/null; }

# measure NAME BYTES COMMAND...: runs the command under /usr/bin/time -v and records one table row.
rows=()
measure() {
  local name=$1 bytes=$2
  shift 2
  sync
  if ! /usr/bin/time -v -o "$work/$name.time" "$@" > "$work/$name.log" 2>&1; then
    echo "$name failed:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  local t=$work/$name.time
  rows+=("$name $bytes $(bench_time_field "$t" wall) $(bench_time_field "$t" user) $(bench_time_field "$t" sys) \
$(bench_time_field "$t" rss)")
}

print_table() {
  printf '\n%-22s %9s %9s %9s %9s %9s %13s\n' tool MB wall_s MB/s user_s sys_s peak_RSS_MiB
  local row name bytes wall user sys rss
  for row in "${rows[@]}"; do
    read -r name bytes wall user sys rss <<< "$row"
    awk -v n="$name" -v b="$bytes" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
      printf "%-22s %9.1f %9.2f %9.1f %9.2f %9.2f %13.1f\n", n, b / 1e6, w, b / 1e6 / w, u, s, r / 1024 }'
  done
}

throughput() {
  local row name bytes wall rest
  for row in "${rows[@]}"; do
    read -r name bytes wall rest <<< "$row"
    if [ "$name" = "$1" ]; then awk -v b="$bytes" -v w="$wall" 'BEGIN { print b / w }'; fi
  done
}

bytes=$(find "$dataset" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$dataset" -type f | wc -l)
echo "Dataset: $dataset, $files files, $bytes bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "Warming the page cache..."
warm_cache "$dataset"

echo "vqx-agent prepare..."
measure vqx-agent "$bytes" env XDG_DATA_HOME="$work/vqx-data" "$agent" prepare --source "$dataset" --state "$state"

echo "restic backup..."
export RESTIC_PASSWORD=vqx-benchmark RESTIC_CACHE_DIR=$work/restic-cache
restic init -q -r "$work/restic-repo" > /dev/null
measure restic "$bytes" restic -q -r "$work/restic-repo" backup "$dataset"

echo "borg create..."
export BORG_PASSPHRASE=vqx-benchmark BORG_BASE_DIR=$work/borg-base
borg init -e repokey "$work/borg-repo" > /dev/null 2>&1
measure borg "$bytes" borg create --compression zstd,1 --chunker-params buzhash,18,22,20,4095 \
  "$work/borg-repo::bench" "$dataset"

print_table
vqx=$(throughput vqx-agent)
awk -v v="$vqx" -v r="$(throughput restic)" -v b="$(throughput borg)" 'BEGIN {
  printf "\nthroughput ratio vqx-agent/restic: %.2f   vqx-agent/borg: %.2f\n", v / r, v / b }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$large_file" -eq 1 ]; then
  echo
  echo "One 4 GiB file of random data..."
  mkdir -p "$work/large-source"
  head -c $((4 * 1024 * 1024 * 1024)) /dev/zero |
    openssl enc -aes-256-ctr -K "$(printf '%064d' 7)" -iv "$(printf '%032d' 7)" -nosalt > "$work/large-source/random-4g.bin"
  warm_cache "$work/large-source"
  rm -rf "$state/spool"
  rows=()
  measure vqx-agent-4GiB-file $((4 * 1024 * 1024 * 1024)) \
    env XDG_DATA_HOME="$work/vqx-data" "$agent" prepare --source "$work/large-source" --state "$state"
  print_table
  rm -rf "$work/large-source" "$state/spool"
fi

rm -rf "$work/restic-repo" "$work/borg-repo" "$state/spool"
