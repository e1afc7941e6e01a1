// SnapshotManifestIndex: the small root of a manifest too large for one relay
// object. The manifest's canonical bytes are cut into segments stored as chunk
// objects; the index names them in order and pins their reassembly by total
// length and SHA-256. Canonical form and strict decoding as for the manifest.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "remote_objects/content_id.h"
#include "remote_objects/snapshot_manifest.h"
#include "secrets/secret_bytes.h"

namespace vqx {

inline constexpr std::string_view kSnapshotManifestIndexSchema = "vqx.snapshot-manifest-index.v1";
inline constexpr std::uint64_t kMaxManifestCanonicalLength = 1'073'741'824;  // 1 GiB
inline constexpr std::size_t kMaxManifestSegments = 1'000'000;

struct SnapshotManifestIndex {
  std::string schema;
  std::string snapshot_id;
  std::string source_id;
  std::string created_at;
  std::string chunking_profile;
  std::uint64_t total_entries = 0;
  std::uint64_t total_canonical_length = 0;
  std::string canonical_sha256;  // lower-case hex SHA-256 of the manifest's canonical bytes
  std::vector<ContentId> segment_ids;

  // Copies the manifest's identity, computes the totals and the SHA-256 of `canonical`, validates.
  static Result<SnapshotManifestIndex> create(const SnapshotManifest& manifest, std::span<const std::uint8_t> canonical,
                                              std::vector<ContentId> segment_ids);
  // The same from the canonical bytes' length and SHA-256 (lower-case hex), for a manifest streamed in segments.
  static Result<SnapshotManifestIndex> create(const SnapshotManifest& manifest, std::uint64_t canonical_length,
                                              std::string canonical_sha256, std::vector<ContentId> segment_ids);

  Result<void> validate() const;
  Result<SecretBytes> canonical_bytes() const;
  static Result<SnapshotManifestIndex> decode(std::span<const std::uint8_t> canonical);

  friend bool operator==(const SnapshotManifestIndex&, const SnapshotManifestIndex&) = default;
};

}  // namespace vqx
