// ResumeMetadata: resume.json of a prepared snapshot, the fields that decide
// whether a later backup may reuse it (when it was prepared, from which
// folder, with which settings, and a fingerprint of the manifest content).
// Written once, indented by two spaces, beside snapshot.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "text/json_value.h"

namespace vqx {

struct PreparedSnapshot;

inline constexpr std::string_view kResumeMetadataSchema = "vqx.prepared-resume.v1";
inline constexpr std::uint64_t kResumeFileLimit = 65'536;

inline constexpr std::string_view kResumeUnsafe = "Prepared VQX resume metadata permissions or size are invalid";
inline constexpr std::string_view kResumeMalformed = "Prepared VQX resume metadata is malformed";
inline constexpr std::string_view kResumeInvalid = "Prepared VQX resume metadata is invalid";

struct ResumeMetadata {
  std::string schema{kResumeMetadataSchema};
  std::string snapshot_id;
  std::string manifest_id;
  std::string prepared_at;
  std::string source_fingerprint;
  std::string source_state_fingerprint;
  std::string preparation_profile;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  bool segmented_manifest = false;

  static ResumeMetadata from_prepared(const PreparedSnapshot& snapshot);

  // The document text (two-space indentation), without the final line feed.
  std::string to_json() const;
  // Strict: every member but segmentedManifest required, no unknown member.
  static std::optional<ResumeMetadata> from_json(const JsonValue& value);

  friend bool operator==(const ResumeMetadata&, const ResumeMetadata&) = default;
};

// Writes resume.json as a new file (mode 0600): the document and a line feed, flushed.
Result<void> write_resume_metadata(const std::filesystem::path& path, const ResumeMetadata& metadata);

}  // namespace vqx
