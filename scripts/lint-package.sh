#!/usr/bin/env bash
# Builds both Debian packages from a Release build with a throwaway release
# key (scripts/build-package.sh) and checks them with lintian, failing on any
# error or warning. The only accepted finding is the signature member that
# debsigs adds, overridden in packaging/lintian/ with its reason.
#
#   scripts/lint-package.sh [build folder]   (default build-package-lint)
#   (extra CMake arguments after --)
#   scripts/lint-package.sh --packages VQX_AGENT_DEB VQX_AGENT_APP_DEB
#   (no build: checks two packages that scripts/build-package.sh made, as
#   .ci/run does with the system test's)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

lint() {
  if [ "$#" -ne 2 ]; then
    echo "expected two packages, got: $*" >&2
    exit 1
  fi
  lintian --fail-on error,warning --display-info --tag-display-limit 0 "$@"
  echo "lintian: ${*##*/} clean"
}

if [ "${1:-}" = "--packages" ]; then
  shift
  lint "$@"
  exit 0
fi

build="${1:-$root/build-package-lint}"
shift || true
[ "${1:-}" = "--" ] && shift

# The test build's optimisation, through the compiler cache when there is
# one, so the objects compiled for the tests serve here too where the cache
# is keyed by repository-relative paths, as in .ci/run (CPack strips the
# programs all the same).
source "$root/scripts/compiler-cache.sh"
release_settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${compiler_cache[@]}")

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
key_id="$("$root/scripts/make-release-key.sh" "$scratch/key")"
printf '{"schema":"vqx.service-trust.v1"}\n' > "$scratch/trust-v1.json"
mapfile -t packages < <(bash "$root/scripts/build-package.sh" --gnupg-home "$scratch/key/gnupg" --key "$key_id" \
  --trust-pin "$scratch/trust-v1.json" --build-dir "$build" --out "$scratch/out" -- "${release_settings[@]}" "$@" | grep '\.deb$')
lint "${packages[@]}"
