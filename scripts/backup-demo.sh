#!/usr/bin/env bash
# A real backup on this machine, end to end: starts vqx-testservice (the relay
# service and a simulated target computer) on 127.0.0.1, enrolls an agent with
# a one-time invitation, receives the repository key from the target over the
# encrypted rendezvous, chooses FOLDER and backs it up with backup-all, which
# ends only when the target's signed verification receipt checks out. Then the
# simulated target restores that backup into a new folder, which is compared
# with FOLDER byte for byte (contents, permission bits, modification times).
#
# Usage: scripts/backup-demo.sh [FOLDER]   (default: this repository's src/)
# Everything the run writes lives in a fresh work folder (VQX_DEMO_DIR, or a
# new folder under /tmp); nothing touches the home directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(realpath "${1:-$root/src}")"
build="$root/build-demo"

bash "$root/scripts/setup.sh" --base
# The demo build is not installed: its update commands may be pointed at the
# demo's own service (VQX_DEMO_SERVICE_ORIGINS="API CONNECT"), which also
# serves the releases on 127.0.0.1.
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DVQX_SERVICE_ORIGINS_VARIABLE=VQX_DEMO_SERVICE_ORIGINS -DVQX_RELEASE_HOST=127.0.0.1 >/dev/null
cmake --build "$build" --target vqx-agent vqx-testservice

work="${VQX_DEMO_DIR:-$(mktemp -d /tmp/vqx-demo-XXXXXX)}"
mkdir -p "$work"
service_dir="$work/service"
state="$work/state"
restored="$work/restored"
agent="$build/src/agent/vqx-agent"
testservice="$build/src/testservice/vqx-testservice"
export XDG_DATA_HOME="$work/secrets"   # the agent's secret store for this run

# Start the service and wait for its two origin lines.
mkfifo "$work/service.out"
"$testservice" serve --data "$service_dir" >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
exec 3<"$work/service.out"
read -r -t 30 api_line <&3
read -r -t 30 connect_line <&3
api="${api_line#api-origin=}"
connect="${connect_line#connect-origin=}"
export SSL_CERT_FILE="$service_dir/ca.pem"   # trust the service's own CA
trust="$service_dir/trust-v1.json"
export VQX_DEMO_SERVICE_ORIGINS="$api $connect"   # this build's service is the demo's
echo "Service:  $api (API), $connect (connect)"

target="$("$testservice" add-target --data "$service_dir")"
echo "Target:   $target"

"$testservice" invite --data "$service_dir" |
  "$agent" enroll --invitation-stdin --api "$api" --connect "$connect" --trust "$trust" --state "$state"
"$agent" accept-key --trust "$trust" --state "$state"
"$agent" sources add "$folder" --state "$state"

echo "Backing up $folder"
started=$(date +%s)
"$agent" backup-all --trust "$trust" --state "$state"
seconds=$(( $(date +%s) - started ))

# The target hands the backup back; it must be the folder, byte for byte.
summary="$("$testservice" restore --data "$service_dir" --target "$target" --folder "$folder" --to "$restored")"
number() { printf '%s\n' "$summary" | sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p"; }
files="$(number files)"
bytes="$(number bytes)"
listing() { (cd "$1" && find . -mindepth 1 -printf '%P\t%y\t%m\t%T@\t%s\n' | LC_ALL=C sort); }
diff -r --no-dereference "$folder" "$restored" >/dev/null ||
  { echo "The restored folder differs from $folder" >&2; exit 1; }
diff <(listing "$folder") <(listing "$restored") >/dev/null ||
  { echo "The restored folder's modes or times differ from $folder" >&2; exit 1; }

# One connection check, as the daemon makes between backups, so the status
# the application reads also knows the service and the authorized target.
"$agent" check-service --trust "$trust" --state "$state" >/dev/null
status_message="$("$agent" ui-status --state "$state" | sed -n 's/.*"message":"\([^"]*\)".*/\1/p')"
echo
echo "Folder:       $folder"
echo "Backed up:    $files files, $bytes bytes in ${seconds} s"
echo "Status:       $status_message"
case "$status_message" in
  *"Recovery Ready"*) echo "Recovery Ready: verified by the target" ;;
  *) echo "Not Recovery Ready: the target did not verify the backup" >&2; exit 1 ;;
esac
echo "Restored $files files: identical to the source (in $restored)"
# check-update asks the demo's service for its signed release catalog.
update_line="$("$agent" check-update --trust "$trust" 2>&1 | head -n 1 || true)"
echo "Update check: ${update_line#VQX Agent: }"
echo "Work folder: $work"
