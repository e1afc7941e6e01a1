// SnapshotManifest: every file and directory of one prepared backup of one
// source folder, with each file's chunk ids in order; the root from which a
// target restores the folder. It has one canonical byte form (compact JSON,
// fixed key order), so the same snapshot always yields the same bytes and the
// same manifest id, and decoding accepts only that form.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "remote_objects/manifest_entry.h"
#include "secrets/secret_bytes.h"

namespace vqx {

inline constexpr std::string_view kSnapshotManifestSchema = "vqx.snapshot-manifest.v1";
inline constexpr std::size_t kMaxManifestEntries = 1'000'000;

struct SnapshotManifest {
  std::string schema;
  std::string snapshot_id;
  std::string source_id;
  std::string created_at;  // RFC 3339, when preparation started
  std::string chunking_profile;
  std::vector<ManifestEntry> entries;  // strictly increasing relative paths, bytewise

  // Stable-sorts the entries by relative path, fills in the schema and the chunking profile, validates.
  static Result<SnapshotManifest> create(std::string snapshot_id, std::string source_id, std::string created_at,
                                         std::vector<ManifestEntry> entries);
  // 16 bytes from the system's secure random source as 32 lower-case hex digits; RandomUnavailable on failure.
  static Result<std::string> generate_snapshot_id();

  // ObjectError::InvalidManifest when a rule does not hold.
  Result<void> validate() const;
  // Validates, then writes the canonical bytes (wiped when released).
  Result<SecretBytes> canonical_bytes() const;
  // Validates, then hands the canonical bytes to `consume` in pieces of
  // `piece_length` bytes (the last may be shorter), through one wiped buffer:
  // a manifest of any size is hashed or cut into segments without being held
  // whole. The first failure of `consume` ends the output and is returned.
  Result<void> stream_canonical(std::size_t piece_length,
                                const std::function<Result<void>(std::span<const std::uint8_t>)>& consume) const;
  // Validates, then the length of the canonical bytes without writing them.
  Result<std::uint64_t> canonical_length() const;
  // Strict: only the canonical form of a valid manifest is accepted (InvalidManifest otherwise).
  static Result<SnapshotManifest> decode(std::span<const std::uint8_t> canonical);

  friend bool operator==(const SnapshotManifest&, const SnapshotManifest&) = default;
};

// Rules shared with the manifest index: 1 to 128 characters of ASCII letters, digits, "-", ".", "_", ":".
bool valid_manifest_identifier(std::string_view id);
// At most 64 bytes and a valid RFC 3339 date-time with offset.
bool valid_manifest_timestamp(std::string_view text);

}  // namespace vqx
