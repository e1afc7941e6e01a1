#!/usr/bin/env bash
# Times whole backups, as a user runs them: `vqx-agent backup` of one dataset
# through a local vqx-testservice (its relay and simulated target, which
# stores, decrypts and verifies every object before it signs the receipt) on
# 127.0.0.1, side by side with `restic backup` into a local repository.
# Three runs each: the first backup, a re-backup of the unchanged dataset,
# and a re-backup after one file changed. Then a first backup of 20,000 small
# files (make-dataset.sh --small-only, another seed), and the dataset once
# more with the agent's state and spool on a tmpfs of 600 MiB, where the
# spool cannot hold the whole encrypted copy and the preparation sends it in
# segments: a first and an unchanged backup, both Recovery Ready, and the
# simulated target's restore of it compared with the dataset byte for byte.
# Each beside restic's backups of the same data in the same run. The tmpfs
# run is skipped where mounting is not allowed.
#
# For the agent it reports wall time, CPU time and peak memory of the agent
# (from /usr/bin/time -v) and, separately, the CPU time and peak memory the
# test service spent during that run (from /proc; the peak is reset before
# each run). Watching the agent's progress file, it splits the wall time into
# preparation (until the first transfer phase), agent-side time (until the
# agent starts waiting for the target's verification: preparation, queries,
# uploads, the waits for receipts and the commit) and the rest, the target's
# verification. Of the agent-side time it also reports the least part the
# relay's pacing takes (a window that uploaded sleeps one second before it
# asks for its receipts) and the rest, the agent's own work and its waits
# for receipts beyond that floor.
#
# Usage: bench/compare-backup.sh [DATASET_DIR]
#   DATASET_DIR   default /tmp/vqx-bench-dataset; built with make-dataset.sh when missing
# Environment:
#   VQX_BENCH_WORK   (default /tmp/vqx-bench-backup) holds the service, states and repositories
#   VQX_BENCH_BUILD  an existing build directory to use instead of a fresh Release build
#   VQX_BENCH_CPUS   a CPU list (taskset -c), e.g. 0,1: the service, the agent and restic all run on
#                    those CPUs only, as on a machine of that many cores
#
# restic and time are installed with apt-get when missing; they are comparison
# tools only, not dependencies of the agent.
set -euo pipefail

if [ -n "${VQX_BENCH_CPUS:-}" ] && [ -z "${VQX_BENCH_PINNED:-}" ]; then
  VQX_BENCH_PINNED=1 exec taskset -c "$VQX_BENCH_CPUS" "$0" "$@"
fi

repo_root=$(cd "$(dirname "$0")/.." && pwd)
dataset=$(realpath -m "${1:-/tmp/vqx-bench-dataset}")
work=${VQX_BENCH_WORK:-/tmp/vqx-bench-backup}
build=${VQX_BENCH_BUILD:-$repo_root/build-bench-backup}

. "$repo_root/bench/lib.sh"
bench_install_missing restic:restic /usr/bin/time:time
[ -n "${VQX_BENCH_BUILD:-}" ] || bench_release_build "$build" vqx-agent vqx-testservice
agent=$build/src/agent/vqx-agent
testservice=$build/src/testservice/vqx-testservice

if [ ! -d "$dataset" ]; then
  "$repo_root/bench/make-dataset.sh" "$dataset"
fi

# --- the service, its simulated target and an enrolled agent ------------------
trap bench_stop_service EXIT
bench_fresh_work "$testservice" "$agent" "$work"

# --- measuring -----------------------------------------------------------------
clock_ticks=$(getconf CLK_TCK)
service_cpu() { awk -v t="$clock_ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$service_pid/stat"; }
service_peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$service_pid/status"; }
now() { date +%s.%N; }

# Seconds from START until the progress file first shows a transfer phase and
# "verifying" ("-" when never).
watch_phases() {
  local start=$1 progress=$state/backup-progress.json prepared="-" agent_side="-" phase
  while kill -0 "$2" 2> /dev/null; do
    phase=$(sed -n 's/.*"phase": *"\([a-z-]*\)".*/\1/p' "$progress" 2> /dev/null | sed -n 1p)
    case $phase in
      querying | uploading | waiting-for-receipts | committing)
        [ "$prepared" != "-" ] || prepared=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }') ;;
      verifying)
        [ "$prepared" != "-" ] || prepared=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
        [ "$agent_side" != "-" ] || agent_side=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }') ;;
    esac
    sleep 0.02
  done
  echo "$prepared $agent_side"
}

# The least time a run's uploads spend in the relay's pacing: every window
# of 256 objects that uploads sleeps at least one second before it asks for
# its receipts, so N uploads wait at least ceil(N / 256) seconds. Read from
# the run's "N uploaded" line.
pacing_floor() {
  sed -n 's/.* \([0-9][0-9]*\) uploaded,.*/\1/p' "$1" | awk '{ n += $1 } END { printf "%d", (n + 255) / 256 }'
}

rows=()
# backup_run NAME [SOURCE [STATE]]: one `vqx-agent backup` (of the dataset and
# in the enrolled state by default), measured.
backup_run() {
  local name=$1
  local dataset=${2:-$dataset} state=${3:-$state}
  rm -f "$state/backup-progress.json"
  sync
  echo 5 > "/proc/$service_pid/clear_refs" 2> /dev/null || true  # resets the service's peak memory
  local service_before start
  service_before=$(service_cpu)
  start=$(now)
  /usr/bin/time -v -o "$work/$name.time" "$agent" backup --source "$dataset" --state "$state" --trust "$trust" \
    > "$work/$name.out" 2> "$work/$name.err" &
  local agent_pid=$!
  local marks
  marks=$(watch_phases "$start" "$agent_pid")
  if ! wait "$agent_pid"; then
    echo "$name failed:" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
  local service_after
  service_after=$(service_cpu)
  rows+=("vqx-agent:$name $(bench_time_field "$work/$name.time" wall) $(bench_time_field "$work/$name.time" user) \
$(bench_time_field "$work/$name.time" sys) $(bench_time_field "$work/$name.time" rss) \
$(awk -v a="$service_after" -v b="$service_before" 'BEGIN { printf "%.2f", a - b }') $(service_peak_kib) $marks \
$(pacing_floor "$work/$name.out")")
  echo "  $(cat "$work/$name.out")"
}

# restic_run NAME [SOURCE [REPOSITORY]]
restic_run() {
  local name=$1
  local dataset=${2:-$dataset} repository=${3:-$work/restic-repo}
  sync
  if ! /usr/bin/time -v -o "$work/restic-$name.time" restic -q -r "$repository" backup "$dataset" \
    > "$work/restic-$name.out" 2>&1; then
    echo "restic $name failed:" >&2
    cat "$work/restic-$name.out" >&2
    exit 1
  fi
  local t=$work/restic-$name.time
  rows+=("restic:$name $(bench_time_field "$t" wall) $(bench_time_field "$t" user) $(bench_time_field "$t" sys) $(bench_time_field "$t" rss) - - - - -")
}

bytes=$(find "$dataset" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$dataset" -type f | wc -l)
echo "Dataset: $dataset, $files files, $bytes bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Warming the page cache..."
find "$dataset" -type f -print0 | xargs -0 cat > /dev/null

# The file changed between the second and third runs: the first in name order,
# the 256 MiB disk image of make-dataset.sh, so both tools read it whole again.
changed=$(find "$dataset" -type f | sort | sed -n 1p)
change_one_file() { printf 'changed at %s\n' "$(now)" >> "$changed"; }
original_copy=$work/original-changed-file
cp -p "$changed" "$original_copy"
trap 'cp -p "$original_copy" "$changed" 2> /dev/null || true; bench_stop_service' EXIT

echo "vqx-agent backup: first..."
backup_run first
echo "vqx-agent backup: unchanged..."
backup_run unchanged
change_one_file
echo "vqx-agent backup: one file changed..."
backup_run one-changed
cp -p "$original_copy" "$changed"

export RESTIC_PASSWORD=vqx-benchmark RESTIC_CACHE_DIR=$work/restic-cache
restic init -q -r "$work/restic-repo" > /dev/null
echo "restic backup: first, unchanged, one file changed..."
restic_run first
restic_run unchanged
change_one_file
restic_run one-changed
cp -p "$original_copy" "$changed"

# --- first backups of 20,000 small files, and with the spool on a small volume ---
small=$work/small-files
"$repo_root/bench/make-dataset.sh" --small-only 20000 "$small" 7 > /dev/null
find "$small" -type f -print0 | xargs -0 cat > /dev/null
echo "vqx-agent backup: first, 20,000 small files..."
backup_run small-first "$small"
restic init -q -r "$work/restic-small" > /dev/null
echo "restic backup: first, 20,000 small files..."
restic_run small-first "$small" "$work/restic-small"

# The dataset again, with the agent's state and spool on a volume of 600 MiB,
# where its encrypted copy cannot fit beside the 320 MiB reserve, so the
# preparation sends its objects in segments during the walk: a first and an
# unchanged backup through a fresh service (whose target holds nothing yet),
# then the target's restore of it, compared with the dataset byte for byte.
# restic's repository (about as large as the data) cannot fit on that volume;
# its first and unchanged backups of the same data go to the work folder.
bench_stop_service
volume_work=$work/volume-run
mkdir -p "$volume_work"
volume=$volume_work/volume
mkdir -p "$volume"
if mount -t tmpfs -o size=600m,mode=0700 tmpfs "$volume" 2> /dev/null; then
  trap 'cp -p "$original_copy" "$changed" 2> /dev/null || true; umount "$volume" 2> /dev/null || true; bench_stop_service' EXIT
  bench_start_service "$testservice" "$volume_work"
  bench_enroll "$testservice" "$agent" "$volume/state"
  echo "vqx-agent backup: first, state on a 600 MiB volume ($(df -m --output=avail "$volume" | tail -1 | tr -d ' ') MiB free)..."
  backup_run volume-first "$dataset" "$volume/state"
  grep -q "Recovery Ready" "$work/volume-first.out" || { echo "the small-volume backup is not Recovery Ready" >&2; exit 1; }
  echo "vqx-agent backup: unchanged, state on a 600 MiB volume..."
  backup_run volume-unchanged "$dataset" "$volume/state"
  grep -q "Recovery Ready" "$work/volume-unchanged.out" || { echo "the unchanged small-volume backup is not Recovery Ready" >&2; exit 1; }
  restored=$volume_work/restored
  "$testservice" restore --data "$service_data" --target "$target_id" --folder "$dataset" --to "$restored" > /dev/null
  if ! diff -r --no-dereference "$dataset" "$restored" > /dev/null; then
    echo "the target's restore of the small-volume backup differs from $dataset" >&2
    exit 1
  fi
  echo "  restored $(find "$restored" -type f | wc -l) files: identical to the source"
  rm -rf "$restored"
  umount "$volume"
  restic init -q -r "$work/restic-volume" > /dev/null
  echo "restic backup: first and unchanged, the same data..."
  restic_run volume-first "$dataset" "$work/restic-volume"
  restic_run volume-unchanged "$dataset" "$work/restic-volume"
else
  echo "(mounting a tmpfs is not allowed here: the small-volume run is skipped)"
fi

printf '\n%-24s %8s %8s %8s %9s %10s %11s %9s %11s %14s %11s\n' run wall_s user_s sys_s peak_MiB svc_cpu_s svc_peak_MiB \
  prepare_s agent_side_s pacing_floor_s agent_work_s
for row in "${rows[@]}"; do
  read -r name wall user sys rss scpu speak prep side waits <<< "$row"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v c="$scpu" -v p="$speak" -v a="$prep" -v b="$side" \
    -v q="$waits" '
    function mib(k) { return k == "-" ? "-" : sprintf("%.1f", k / 1024) }
    BEGIN {
      work = (b == "-" || q == "-") ? "-" : sprintf("%.2f", b - q)
      printf "%-24s %8.2f %8.2f %8.2f %9.1f %10s %11s %9s %11s %14s %11s\n", n, w, u, s, r / 1024, c, mib(p), a, b, q, work
    }'
done

wall_of() {
  local row name wall rest
  for row in "${rows[@]}"; do
    read -r name wall rest <<< "$row"
    [ "$name" = "$1" ] && echo "$wall"
  done
}
side_of() {
  local row name side waits
  for row in "${rows[@]}"; do
    read -r name _ _ _ _ _ _ _ side waits <<< "$row"
    [ "$name" = "$1" ] && echo "$side $waits"
  done
}
echo
for run in first unchanged one-changed small-first volume-first volume-unchanged; do
  [ -n "$(wall_of "restic:$run")" ] || continue
  read -r side waits <<< "$(side_of "vqx-agent:$run")"
  awk -v n="$run" -v v="$(wall_of "vqx-agent:$run")" -v s="$side" -v q="$waits" -v r="$(wall_of "restic:$run")" '
    function ratio(x) { return sprintf("%.2f", x / r) }
    BEGIN {
      printf "%-12s wall vqx-agent/restic: %.2f   agent-side/restic: %s   agent-side less pacing floor/restic: %s\n",
        n, v / r, s == "-" ? "-" : ratio(s), (s == "-" || q == "-") ? "-" : ratio(s - q)
    }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work/restic-repo" "$work/restic-cache" "$work/restic-small" "$work/restic-volume"
