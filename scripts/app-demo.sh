#!/usr/bin/env bash
# Opens the VQX Agent window on the state of an earlier demo backup
# (scripts/backup-demo.sh prints its work folder at the end). The window
# reads that state through the demo build's engine, exactly as the installed
# application reads the user's own.
#
# Usage: scripts/app-demo.sh WORK_FOLDER
# The window needs a display (DISPLAY or WAYLAND_DISPLAY). Without one the
# script says so and stops before starting the application, instead of
# letting it abort; QT_QPA_PLATFORM=offscreen runs it anyway with nothing
# shown. Pictures of every main state of the window come from the tests
# (build/tests/app/screenshots/, written by app_window_test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(realpath "${1:?usage: scripts/app-demo.sh WORK_FOLDER}")"
build="$root/build-demo"

[ -d "$work/state" ] || { echo "no demo state in $work/state" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set DISPLAY or WAYLAND_DISPLAY to show the window, or QT_QPA_PLATFORM=offscreen to run it unseen." >&2
  echo "Pictures of the window in each state: bash scripts/test.sh, then build/tests/app/screenshots/." >&2
  exit 2
fi
bash "$root/scripts/setup.sh" --base
# The demo build is not installed: its update commands may be pointed at the
# demo's own service (VQX_DEMO_SERVICE_ORIGINS="API CONNECT"), which also
# serves the releases on 127.0.0.1.
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DVQX_SERVICE_ORIGINS_VARIABLE=VQX_DEMO_SERVICE_ORIGINS -DVQX_RELEASE_HOST=127.0.0.1 >/dev/null
cmake --build "$build" --target vqx-agent vqx-agent-app

export XDG_DATA_HOME="$work/secrets"   # the demo agent's secret store
exec "$build/src/app/vqx-agent-app" --engine "$build/src/agent/vqx-agent" --state "$work/state"
