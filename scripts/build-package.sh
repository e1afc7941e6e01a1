#!/usr/bin/env bash
# Builds the signed Debian packages vqx-agent_<version>_<arch>.deb (the engine,
# its services and the updater) and vqx-agent-app_<version>_<arch>.deb (the
# desktop application) from a Release build, and prints their paths. The
# release catalog's agent entry names the vqx-agent package: that is what the
# updater installs.
#
#   scripts/build-package.sh --gnupg-home DIR --key KEYID --trust-pin FILE [--build-dir DIR] [--out DIR]
#                            [-- extra CMake arguments]
#
# --gnupg-home  the GnuPG home holding the release signing key
# --key         that key's 16-digit id: the package is signed with it, installs
#               its debsig policy and keyring, and the engine is built to
#               accept updates signed by it only
# --trust-pin   the service trust pin to install as /etc/vqx-agent/trust-v1.json
# --build-dir   the Release build folder (default build-release)
# --out         where the packages are left (default: the current folder)
#
# A throwaway key for tests and demonstrations: scripts/make-release-key.sh.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=build-release
out_dir=.
gnupg_home=
key_id=
trust_pin=
while [ $# -gt 0 ]; do
  case "$1" in
    --gnupg-home) gnupg_home=$2; shift 2 ;;
    --key) key_id=$2; shift 2 ;;
    --trust-pin) trust_pin=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out_dir=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "$0: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$gnupg_home" ] || [ -z "$key_id" ] || [ -z "$trust_pin" ]; then
  sed -n '2,20p' "$0" >&2
  exit 2
fi
export GNUPGHOME=$(cd "$gnupg_home" && pwd)
trust_pin=$(cd "$(dirname "$trust_pin")" && pwd)/$(basename "$trust_pin")
mkdir -p "$build_dir" "$out_dir"
build_dir=$(cd "$build_dir" && pwd)
out_dir=$(cd "$out_dir" && pwd)

debsig_dir="$build_dir/package-debsig"
rm -rf "$debsig_dir"
"$source_dir/scripts/write-debsig-policy.sh" "$debsig_dir" "$key_id"

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQX_BUILD_TESTS=OFF \
  -DVQX_PACKAGE_SIGNING_KEY="$key_id" "$@"
cmake --build "$build_dir"
(cd "$build_dir" && VQX_PACKAGE_TRUST_PIN="$trust_pin" VQX_PACKAGE_DEBSIG_DIR="$debsig_dir" cpack -G DEB)

version=$(sed -n 's/^inline constexpr std::string_view kAgentVersion = "\(.*\)";$/\1/p' \
  "$build_dir/generated/product/build_config.h")
# Debian orders "~" before anything, so a beta sorts below its release.
debian_version=${version//-/\~}
architecture=$(dpkg --print-architecture)
for name in vqx-agent vqx-agent-app; do
  file="${name}_${debian_version}_${architecture}.deb"
  [ -f "$build_dir/$file" ] || continue
  if [ "$build_dir/$file" != "$out_dir/$file" ]; then
    mv -f "$build_dir/$file" "$out_dir/$file"
  fi
  debsigs --sign=origin -k "$key_id" "$out_dir/$file"
  echo "$out_dir/$file"
done
