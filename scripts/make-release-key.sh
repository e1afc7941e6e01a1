#!/usr/bin/env bash
# Makes a throwaway release signing key for tests and demonstrations, never
# for a real release: an Ed25519 OpenPGP key without passphrase in its own
# GnuPG home, and the debsig-verify policy and keyring that accept packages
# signed by it.
#
#   scripts/make-release-key.sh DIR
#
# DIR/gnupg           the GnuPG home holding the private key (keep it private)
# DIR/debsig/policies/<KEYID>/vqx-agent.pol
# DIR/debsig/keyrings/<KEYID>/vqx-agent.gpg
# DIR/key-id          the 16-digit key id, alone on one line
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
export GNUPGHOME="$dir/gnupg"
mkdir -p -m 700 "$GNUPGHOME"

gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
  --quick-gen-key 'VQX Agent test releases <releases@vqx.invalid>' ed25519 sign never 2>/dev/null
key_id=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "sec" { print $5; exit }')

"$(dirname "$0")/write-debsig-policy.sh" "$dir/debsig" "$key_id"
echo "$key_id" > "$dir/key-id"
echo "$key_id"
