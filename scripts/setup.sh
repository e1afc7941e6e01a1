#!/usr/bin/env bash
# Installs the Debian packages VQX Agent needs. Safe to run again: apt-get
# skips what is already there. Works as root or through sudo.
#
# Usage: scripts/setup.sh          everything: building, running, testing,
#                                  packaging and fuzzing (scripts/test.sh)
#        scripts/setup.sh --base   only what building and running the
#                                  programs needs (the demonstrations)
set -euo pipefail

# Building and running vqx-agent, vqx-testservice and the application (the
# build configures the application, so Qt is part of building).
base_packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libcurl4-openssl-dev libzstd-dev libsimdjson-dev
  libcpp-httplib-dev libsqlite3-dev
  openssl ca-certificates
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-dejavu-core
)
# The tests, benchmarks, fuzz targets and the signed package.
test_packages=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
  dpkg-dev debsig-verify debsigs gnupg systemd lintian
  debootstrap systemd-container curl jq
  ccache
)

case "${1:-}" in
  --base) packages=("${base_packages[@]}") ;;
  "") packages=("${base_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--base]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
else
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
