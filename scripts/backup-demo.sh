#!/usr/bin/env bash
# A real backup on this machine, end to end: starts vqx-testservice (the relay
# service and a simulated target computer) on 127.0.0.1, enrolls an agent with
# a one-time invitation, receives the repository key from the target over the
# encrypted rendezvous, configures FOLDER and backs it up with backup-all,
# which ends only when the target's signed verification receipt checks out.
#
# Usage: scripts/backup-demo.sh [FOLDER]   (default: this repository's src/)
# Everything the run writes lives in a fresh work folder (VQX_DEMO_DIR, or a
# new folder under /tmp); nothing touches the home directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(realpath "${1:-$root/src}")"
build="$root/build-demo"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vqx-agent vqx-testservice

work="${VQX_DEMO_DIR:-$(mktemp -d /tmp/vqx-demo-XXXXXX)}"
mkdir -p "$work"
service_dir="$work/service"
state="$work/state"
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
echo "Service:  $api (API), $connect (connect)"

target="$("$testservice" add-target --data "$service_dir")"
echo "Target:   $target"

"$testservice" invite --data "$service_dir" |
  "$agent" enroll --invitation-stdin --api "$api" --connect "$connect" --trust "$trust" --state "$state"
"$agent" accept-key --trust "$trust" --state "$state"

escaped="$(printf '%s' "$folder" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"
printf '{"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":240,"sources":["%s"]}' "$escaped" |
  "$agent" configure --json-stdin --state "$state"

echo "Backing up $folder"
"$agent" backup-all --trust "$trust" --state "$state"
"$agent" status --state "$state"
"$agent" ui-status --state "$state"
echo "Work folder: $work"
