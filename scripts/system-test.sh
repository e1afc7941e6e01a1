#!/usr/bin/env bash
# The system test: boots a real Debian 12 with systemd in a container, installs
# the package built by scripts/build-package.sh with apt-get and drives the
# installed units, as root and as a user with lingering enabled, against
# vqx-testservice on 127.0.0.1 of this machine (the container shares its
# network). The steps are in tests/system/scenario.sh.
#
#   scripts/system-test.sh [build directory]     (default: build-system)
#
# Needs root (debootstrap, systemd-nspawn, nsenter) and, the first time, the
# Debian archive this machine's apt uses: the debootstrapped tree is kept in
# the build directory, keyed by its package list, and every run boots a
# throwaway copy of it. Without root, or without the archive and a kept tree,
# it prints one line saying why and succeeds. Everything a run leaves (the
# service's data, the packages, the container's console and journal on
# failure) is in <build directory>/run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-system}"

skip() {
  echo "System test skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "booting a container needs root."

# The packages of the container besides the base system: the service manager,
# the login manager and the users' own bus (the restart coordinator reaches a
# user's service manager through it), and what the engine's package depends
# on, so apt-get installs it without reaching the archive. No Qt: a headless
# install that needed it would fail. man-db opens the package's manual pages.
tree_packages=(
  systemd systemd-sysv dbus libpam-systemd dbus-user-session procps debsig-verify man-db
  libssl3 libcurl4 libzstd1 libsimdjson14
)

# The Debian archive this machine's apt uses for bookworm.
host_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    case "$f" in
      *.sources)
        awk 'BEGIN { RS = "" }
             /Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ && /Components:[^\n]*main/ {
               if (match($0, /URIs:[ \t]*[^ \t\n]+/)) {
                 uri = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", uri); print uri; exit
               }
             }' "$f" ;;
      *)
        awk '$1 == "deb" {
               i = 2
               if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
               if ($(i + 1) == "bookworm") { print $i; exit }
             }' "$f" ;;
    esac
  done | head -n 1
}

mirror="$(host_mirror)"
reachable() {
  [ -n "$mirror" ] && curl -fsS --max-time 20 -o /dev/null "$mirror/dists/bookworm/Release" 2>/dev/null
}
for tool in debootstrap systemd-nspawn nsenter curl jq; do
  if ! command -v "$tool" >/dev/null; then
    reachable || skip "$tool is missing and the Debian archive (${mirror:-none in /etc/apt/sources.list*}) cannot be reached."
    bash "$root/scripts/setup.sh"
    break
  fi
done

mkdir -p "$build"
build="$(cd "$build" && pwd)"
key="$(printf '%s\n' "${tree_packages[@]}" | sha256sum | cut -c1-16)"
tree="$build/rootfs-$key"
if [ ! -d "$tree" ]; then
  reachable || skip "the Debian archive (${mirror:-none in /etc/apt/sources.list*}) cannot be reached and no container tree is kept in $build."
  echo "System test: debootstrap of Debian 12 from $mirror into $tree"
  rm -rf "$build"/rootfs-*
  debootstrap --variant=minbase --include="$(IFS=,; echo "${tree_packages[*]}")" \
    bookworm "$tree.new" "$mirror" >"$build/debootstrap.log" 2>&1 ||
    { tail -n 20 "$build/debootstrap.log" >&2; exit 1; }
  # apt-get inside installs local packages only: no lists, no archive.
  rm -rf "$tree.new"/var/lib/apt/lists/* "$tree.new"/var/cache/apt/archives/*.deb
  mv "$tree.new" "$tree"
fi

source "$root/tests/system/prepare.sh"
source "$root/tests/system/container.sh"
source "$root/tests/system/scenario.sh"

prepare_run
boot_container
run_scenario
echo "System test passed."
