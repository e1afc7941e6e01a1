#!/usr/bin/env bash
# Checks the package's systemd units with systemd-analyze verify: every
# directive parses, every unit they name exists, ExecStart names an
# executable; and that systemd-analyze security rates the root updater's
# sandbox at most 5. The units are laid out as the package installs them in a
# scratch root that also holds this system's own units (the targets ours are
# wanted by) and a stand-in for each program they start, so nothing of the
# running system is read or changed. systemd-analyze cannot open a user
# manager inside a scratch root, so the user unit is checked by the system
# manager there: its directives are the same.
# Usage: scripts/verify-units.sh [unit folder]   (exit 77: systemd-analyze is missing)
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
units="${1:-$root_dir/packaging/systemd}"

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed; units not verified" >&2
  exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
system="$scratch/lib/systemd/system"
mkdir -p "$system"
for unit in /lib/systemd/system/*.target /lib/systemd/system/*.slice /lib/systemd/system/*.socket; do
  [ -f "$unit" ] && cp "$unit" "$system/"
done

checked=()
for unit in "$units"/*.service "$units"/*.path; do
  cp "$unit" "$system/"
  checked+=("/lib/systemd/system/$(basename "$unit")")
  # The program each ExecStart starts, as an executable stand-in.
  sed -n 's/^ExecStart=[-@:+!]*\([^ ]*\).*/\1/p' "$unit" | while read -r program; do
    mkdir -p "$scratch$(dirname "$program")"
    printf '#!/bin/sh\n' > "$scratch$program"
    chmod 755 "$scratch$program"
  done
done

# A path unit whose Unit= names nothing would never start anything, and
# systemd-analyze does not say so.
for unit in "$units"/*.path; do
  sed -n 's/^Unit=\(.*\)/\1/p' "$unit" | while read -r started; do
    if [ ! -f "$units/$started" ]; then
      echo "$(basename "$unit") starts $started, which the package does not have" >&2
      exit 1
    fi
  done
done

# systemd-analyze reports most faults as warnings with exit status 0: any
# output at all fails the check.
report="$(systemd-analyze verify --man=no --root="$scratch" "${checked[@]}" 2>&1)" || status=$?
if [ -n "$report" ] || [ "${status:-0}" -ne 0 ]; then
  printf '%s\n' "$report" >&2
  echo "systemd units failed verification" >&2
  exit 1
fi

# The root updater's sandbox: systemd's own exposure rating (0 to 10) must
# stay at 5 ("MEDIUM") or below; 50 is that limit in tenths.
if ! exposure="$(cd "$system" && systemd-analyze security --offline=yes --threshold=50 vqx-agent-updater.service 2>&1)"; then
  printf '%s\n' "$exposure" >&2
  echo "vqx-agent-updater.service is exposed above 5" >&2
  exit 1
fi
echo "verified: ${checked[*]##*/}; ${exposure##*$'\n'}"
