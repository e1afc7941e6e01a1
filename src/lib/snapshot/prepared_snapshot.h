// PreparedSnapshot: everything one transfer sends for one backup of one
// folder: the encrypted objects of the spool directory (each with its length
// and SHA-256), the root object's id, and the resume fields that decide
// whether a later backup may reuse this preparation. On disk it is split in
// two: snapshot.json holds the first four fields (the inventory), resume.json
// the rest (ResumeMetadata). Both are re-checked whenever they are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/utc_time.h"
#include "remote_objects/object_descriptor.h"

namespace vqx {

inline constexpr std::string_view kPreparedSnapshotSchema = "vqx.prepared-snapshot.v1";
inline constexpr std::uint64_t kInventoryFileLimit = 256'004'096;
// preparedAt may lie this far ahead of the clock (clocks of one machine drift a little).
inline constexpr std::int64_t kPreparedAtFutureToleranceSeconds = 60;

inline constexpr std::string_view kInventoryInvalid = "The prepared VQX snapshot inventory is invalid";
inline constexpr std::string_view kInventoryUnsafe = "Prepared VQX snapshot permissions are unsafe";
inline constexpr std::string_view kInventoryTooLarge = "Prepared VQX snapshot inventory is too large";
inline constexpr std::string_view kInventoryMalformed = "Prepared VQX snapshot inventory is malformed";
inline constexpr std::string_view kNotInSnapshot = "VQX object is not part of this prepared snapshot";

struct PreparedSnapshot {
  std::string schema{kPreparedSnapshotSchema};
  std::string snapshot_id;
  std::string manifest_id;  // the root object: the manifest, or its index when segmented
  std::vector<ObjectDescriptor> objects;  // ascending content id
  std::string prepared_at;                // RFC 3339; empty when unknown
  std::string source_fingerprint;
  std::string source_state_fingerprint;
  std::string preparation_profile;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  bool segmented_manifest = false;

  // InvalidInput "The prepared VQX snapshot inventory is invalid", or the
  // object-limit Message. `now` bounds preparedAt in the future.
  Result<void> validate(UtcTime now) const;

  // snapshot directory / "objects" / content id, for a content id listed in
  // `objects`; otherwise InvalidInput "VQX object is not part of this prepared snapshot".
  Result<std::filesystem::path> object_path(const std::filesystem::path& snapshot_directory,
                                            std::string_view content_id) const;

  // The descriptor listed under `content_id`, or nullptr.
  const ObjectDescriptor* find_object(std::string_view content_id) const;

  friend bool operator==(const PreparedSnapshot&, const PreparedSnapshot&) = default;
};

// A prepared snapshot as other parts are handed it: the record and its
// directory, and whether an earlier preparation was reused.
struct PreparedSnapshotLocation {
  PreparedSnapshot snapshot;
  std::filesystem::path directory;
  bool resumed = false;
};

// Validates against `now` (the preparation's own clock), then writes
// snapshot.json (a new file, mode 0600): the four inventory keys as compact
// JSON and a line feed, flushed to stable storage.
Result<void> write_inventory(const std::filesystem::path& path, const PreparedSnapshot& snapshot, UtcTime now);

// Reads snapshot.json and, when present, resume.json of a snapshot directory,
// with every permission, size, identity and content check; the result is validated.
Result<PreparedSnapshot> load_prepared(const std::filesystem::path& snapshot_directory);
Result<PreparedSnapshot> load_prepared(const std::filesystem::path& snapshot_directory, UtcTime now);

}  // namespace vqx
