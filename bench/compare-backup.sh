#!/usr/bin/env bash
# Times whole backups, as a user runs them: `vqx-agent backup` of one dataset
# through a local vqx-testservice (its relay and simulated target, which
# stores, decrypts and verifies every object before it signs the receipt) on
# 127.0.0.1, side by side with `restic backup` into a local repository.
# Three runs each: the first backup, a re-backup of the unchanged dataset,
# and a re-backup after one file changed.
#
# For the agent it reports wall time, CPU time and peak memory of the agent
# (from /usr/bin/time -v) and, separately, the CPU time and peak memory the
# test service spent during that run (from /proc; the peak is reset before
# each run). Watching the agent's progress file, it splits the wall time into
# preparation (until the first transfer phase), agent-side time (until the
# agent starts waiting for the target's verification: preparation, queries,
# uploads and the commit) and the rest, the target's verification.
#
# Usage: bench/compare-backup.sh [DATASET_DIR]
#   DATASET_DIR   default /tmp/vqx-bench-dataset; built with make-dataset.sh when missing
# Environment:
#   VQX_BENCH_WORK   (default /tmp/vqx-bench-backup) holds the service, states and repositories
#   VQX_BENCH_BUILD  an existing build directory to use instead of a fresh Release build
#
# restic and time are installed with apt-get when missing; they are comparison
# tools only, not dependencies of the agent.
set -euo pipefail

repo_root=$(cd "$(dirname "$0")/.." && pwd)
dataset=$(realpath -m "${1:-/tmp/vqx-bench-dataset}")
work=${VQX_BENCH_WORK:-/tmp/vqx-bench-backup}
build=${VQX_BENCH_BUILD:-$repo_root/build-bench-backup}

# --- tools -------------------------------------------------------------------
missing=()
command -v restic > /dev/null || missing+=(restic)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing comparison tools: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -z "${VQX_BENCH_BUILD:-}" ]; then
  echo "Building vqx-agent and vqx-testservice (Release) in $build..."
  cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_BUILD_TESTS=OFF > /dev/null
  ninja -C "$build" vqx-agent vqx-testservice > /dev/null
fi
agent=$build/src/agent/vqx-agent
testservice=$build/src/testservice/vqx-testservice

if [ ! -d "$dataset" ]; then
  "$repo_root/bench/make-dataset.sh" "$dataset"
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/xdg"
chmod 700 "$work"
state=$work/state
service_data=$work/service

# --- the service, its simulated target and an enrolled agent ------------------
"$testservice" serve --data "$service_data" > "$work/service.out" 2> "$work/service.err" &
service_pid=$!
trap 'kill "$service_pid" 2> /dev/null || true; wait "$service_pid" 2> /dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^connect-origin=' "$work/service.out" 2> /dev/null && break
  sleep 0.1
done
api=$(sed -n 's/^api-origin=//p' "$work/service.out")
connect=$(sed -n 's/^connect-origin=//p' "$work/service.out")
[ -n "$connect" ] || {
  echo "the test service did not start" >&2
  cat "$work/service.err" >&2
  exit 1
}
export SSL_CERT_FILE=$service_data/ca.pem HOME=$work/home XDG_DATA_HOME=$work/xdg
trust=$service_data/trust-v1.json
"$testservice" add-target --data "$service_data" > /dev/null
"$testservice" invite --data "$service_data" |
  "$agent" enroll --invitation-stdin --api "$api" --connect "$connect" --trust "$trust" --state "$state" > /dev/null
"$agent" accept-key --trust "$trust" --state "$state" > /dev/null

# --- measuring -----------------------------------------------------------------
clock_ticks=$(getconf CLK_TCK)
service_cpu() { awk -v t="$clock_ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$service_pid/stat"; }
service_peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$service_pid/status"; }
now() { date +%s.%N; }

# time_field FILE LABEL: one value of /usr/bin/time -v, wall time in seconds.
time_field() {
  case $2 in
    wall) awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1" ;;
    user) awk -F': ' '/User time/ { print $2 }' "$1" ;;
    sys) awk -F': ' '/System time/ { print $2 }' "$1" ;;
    rss) awk -F': ' '/Maximum resident set size/ { print $2 }' "$1" ;;
  esac
}

# Seconds from START until the progress file first shows one of the phases (grep pattern), or "-".
phase_marks=()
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

rows=()
# backup_run NAME: one `vqx-agent backup` of the dataset, measured.
backup_run() {
  local name=$1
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
  rows+=("vqx-agent:$name $(time_field "$work/$name.time" wall) $(time_field "$work/$name.time" user) \
$(time_field "$work/$name.time" sys) $(time_field "$work/$name.time" rss) \
$(awk -v a="$service_after" -v b="$service_before" 'BEGIN { printf "%.2f", a - b }') $(service_peak_kib) $marks")
  echo "  $(cat "$work/$name.out")"
}

restic_run() {
  local name=$1
  sync
  if ! /usr/bin/time -v -o "$work/restic-$name.time" restic -q -r "$work/restic-repo" backup "$dataset" \
    > "$work/restic-$name.out" 2>&1; then
    echo "restic $name failed:" >&2
    cat "$work/restic-$name.out" >&2
    exit 1
  fi
  local t=$work/restic-$name.time
  rows+=("restic:$name $(time_field "$t" wall) $(time_field "$t" user) $(time_field "$t" sys) $(time_field "$t" rss) - - - -")
}

bytes=$(find "$dataset" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$dataset" -type f | wc -l)
echo "Dataset: $dataset, $files files, $bytes bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Warming the page cache..."
find "$dataset" -type f -print0 | xargs -0 cat > /dev/null

# The file changed between the second and third runs: the first one of the small files.
changed=$(find "$dataset" -type f | sort | sed -n 1p)
change_one_file() { printf 'changed at %s\n' "$(now)" >> "$changed"; }
original_copy=$work/original-changed-file
cp -p "$changed" "$original_copy"
trap 'cp -p "$original_copy" "$changed" 2> /dev/null || true; kill "$service_pid" 2> /dev/null || true; wait "$service_pid" 2> /dev/null || true' EXIT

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

printf '\n%-24s %8s %8s %8s %9s %10s %11s %9s %11s\n' run wall_s user_s sys_s peak_MiB svc_cpu_s svc_peak_MiB prepare_s agent_side_s
for row in "${rows[@]}"; do
  read -r name wall user sys rss scpu speak prep side <<< "$row"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v c="$scpu" -v p="$speak" -v a="$prep" -v b="$side" '
    function mib(k) { return k == "-" ? "-" : sprintf("%.1f", k / 1024) }
    BEGIN { printf "%-24s %8.2f %8.2f %8.2f %9.1f %10s %11s %9s %11s\n", n, w, u, s, r / 1024, c, mib(p), a, b }'
done

wall_of() {
  local row name wall rest
  for row in "${rows[@]}"; do
    read -r name wall rest <<< "$row"
    [ "$name" = "$1" ] && echo "$wall"
  done
}
side_of() {
  local row name rest side
  for row in "${rows[@]}"; do
    read -r name _ _ _ _ _ _ _ side <<< "$row"
    [ "$name" = "$1" ] && echo "$side"
  done
}
echo
for run in first unchanged one-changed; do
  awk -v n="$run" -v v="$(wall_of "vqx-agent:$run")" -v s="$(side_of "vqx-agent:$run")" -v r="$(wall_of "restic:$run")" '
    BEGIN { printf "%-12s wall vqx-agent/restic: %.2f   agent-side/restic: %s\n", n, v / r, s == "-" ? "-" : sprintf("%.2f", s / r) }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work/restic-repo" "$work/restic-cache"
