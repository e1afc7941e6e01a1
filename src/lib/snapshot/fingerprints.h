// The fingerprints that decide whether an earlier preparation may be reused:
// which folder it came from (keyed, so the spool does not reveal the path),
// which exclusions were applied, and what the manifest held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "remote_objects/repository_keys.h"
#include "remote_objects/snapshot_manifest.h"

namespace vqx {

// Keyed content id (chunk label) of SHA-256 over "vqx-agent-source-binding-v2"
// and a zero byte, the path length (u64 little-endian), the path bytes, the
// device (sign-extended, i64 little-endian), the inode (u64 little-endian) and
// "directory"; 64 lower-case hex digits.
std::string source_fingerprint(const RepositoryKeys& keys, std::string_view canonical_source, std::int64_t device,
                               std::uint64_t inode);

// Lower-case hex SHA-256 of "vqx-agent-preparation-v2" and a zero byte, then
// each pattern followed by a zero byte, in the settings' order.
std::string preparation_profile(const std::vector<std::string>& exclusions);

// Keyed content id (chunk label) of the manifest's canonical bytes, in hex.
std::string source_state_fingerprint(const RepositoryKeys& keys, std::span<const std::uint8_t> canonical_manifest);
// The same over the manifest's canonical bytes as they are written, without holding them whole.
Result<std::string> source_state_fingerprint(const RepositoryKeys& keys, const SnapshotManifest& manifest);

}  // namespace vqx
