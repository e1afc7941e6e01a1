#!/usr/bin/env bash
# Writes the debsig-verify policy and keyring of one release signing key,
# exported from the GnuPG home in GNUPGHOME, into DIR/policies/<KEYID> and
# DIR/keyrings/<KEYID>: the folders the package installs beside the trust pin.
#
#   GNUPGHOME=... scripts/write-debsig-policy.sh DIR KEYID
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 DIR KEYID" >&2
  exit 2
fi
dir=$1
key_id=$2
case "$key_id" in
  *[!0-9A-F]* | "") echo "$0: the key id must be upper-case hexadecimal" >&2; exit 2 ;;
esac

mkdir -p "$dir/policies/$key_id" "$dir/keyrings/$key_id"
gpg --batch --export "$key_id" > "$dir/keyrings/$key_id/vqx-agent.gpg"
cat > "$dir/policies/$key_id/vqx-agent.pol" <<POLICY
<?xml version="1.0"?>
<!DOCTYPE Policy SYSTEM "https://www.debian.org/debsig/1.0/policy.dtd">
<Policy xmlns="https://www.debian.org/debsig/1.0/">
  <Origin Name="VQX" id="$key_id" Description="VQX Agent releases"/>
  <Selection>
    <Required Type="origin" File="vqx-agent.gpg" id="$key_id"/>
  </Selection>
  <Verification MinOptional="0">
    <Required Type="origin" File="vqx-agent.gpg" id="$key_id"/>
  </Verification>
</Policy>
POLICY
chmod 0644 "$dir/policies/$key_id/vqx-agent.pol" "$dir/keyrings/$key_id/vqx-agent.gpg"
