#!/usr/bin/env bash
# Opens the VQX Agent window on the state of an earlier demo backup
# (scripts/backup-demo.sh prints its work folder at the end). The window
# reads that state through the demo build's engine, exactly as the installed
# application reads the user's own.
#
# Usage: scripts/app-demo.sh WORK_FOLDER
# Without a display, set QT_QPA_PLATFORM=offscreen (nothing is then shown).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(realpath "${1:?usage: scripts/app-demo.sh WORK_FOLDER}")"
build="$root/build-demo"

[ -d "$work/state" ] || { echo "no demo state in $work/state" >&2; exit 1; }
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vqx-agent vqx-agent-app

export XDG_DATA_HOME="$work/secrets"   # the demo agent's secret store
exec "$build/src/app/vqx-agent-app" --engine "$build/src/agent/vqx-agent" --state "$work/state"
