#!/usr/bin/env bash
# Opens the VQX Agent window on the state of an earlier demo backup
# (scripts/backup-demo.sh prints its work folder at the end). The window
# reads that state through the demo build's engine, exactly as the installed
# application reads the user's own.
#
# Usage: scripts/app-demo.sh WORK_FOLDER
# With a display (DISPLAY or WAYLAND_DISPLAY) the window opens and stays
# until it is quit from its status item. Without one the application runs on
# Qt's offscreen platform, saves a picture of the window once its first
# status refresh has completed (WORK_FOLDER/app-window.png, printed at the
# end) and exits; it fails when the refresh fails or takes over 60 seconds.
# A picture run leaves an application already open alone: it neither hands
# over to it nor keeps it from starting. Pictures of every main state of the
# window, from a stand-in engine, come from the tests
# (build/tests/app/screenshots/, written by app_window_test).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(realpath "${1:?usage: scripts/app-demo.sh WORK_FOLDER}")"
build="$root/build-demo"

[ -d "$work/state" ] || { echo "no demo state in $work/state" >&2; exit 1; }
bash "$root/scripts/setup.sh" --base
source "$root/scripts/compiler-cache.sh"
# The demo build is not installed: its update commands may be pointed at the
# demo's own service (VQX_DEMO_SERVICE_ORIGINS="API CONNECT"), which also
# serves the releases on 127.0.0.1.
cmake -S "$root" -B "$build" -G Ninja -DVQX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DVQX_SERVICE_ORIGINS_VARIABLE=VQX_DEMO_SERVICE_ORIGINS -DVQX_RELEASE_HOST=127.0.0.1 "${compiler_cache[@]}" >/dev/null
cmake --build "$build" --target vqx-agent vqx-agent-app

export XDG_DATA_HOME="$work/secrets"   # the demo agent's secret store
app=("$build/src/app/vqx-agent-app" --engine "$build/src/agent/vqx-agent" --state "$work/state")
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${app[@]}"
fi
picture="$work/app-window.png"
rm -f "$picture"
echo "No display: saving a picture of the window instead of showing it."
QT_QPA_PLATFORM=offscreen "${app[@]}" --screenshot "$picture"
echo "Window:   $picture"
