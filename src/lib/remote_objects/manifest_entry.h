// ManifestEntry: one file or directory of a snapshot manifest, with the
// keyed content ids of a file's chunks in file order (ManifestChunk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "remote_objects/content_id.h"

namespace vqx {

struct ManifestChunk {
  ContentId content_id;
  std::uint32_t plaintext_length = 0;  // 1 to 4,194,304

  friend bool operator==(const ManifestChunk&, const ManifestChunk&) = default;
};

enum class ManifestEntryKind : std::uint8_t { File, Directory };

// "file" or "directory", as manifests write it.
constexpr std::string_view manifest_entry_kind_name(ManifestEntryKind kind) {
  return kind == ManifestEntryKind::File ? "file" : "directory";
}

inline constexpr std::size_t kMaxManifestPathLength = 4096;
inline constexpr std::uint32_t kMaxUnixMode = 07777;

struct ManifestEntry {
  std::string relative_path;  // components joined by "/"
  ManifestEntryKind kind = ManifestEntryKind::File;
  std::uint64_t plaintext_length = 0;     // file size; 0 for directories
  std::uint64_t modified_unix_nanos = 0;  // 0 when unknown
  std::optional<std::uint32_t> unix_mode;  // permission bits, absent when not recorded
  std::vector<ManifestChunk> chunks;      // empty for directories and empty files

  // Build and validate (ObjectError::InvalidManifest).
  static Result<ManifestEntry> file(std::string relative_path, std::uint64_t plaintext_length,
                                    std::uint64_t modified_unix_nanos, std::optional<std::uint32_t> unix_mode,
                                    std::vector<ManifestChunk> chunks);
  static Result<ManifestEntry> directory(std::string relative_path, std::uint64_t modified_unix_nanos,
                                         std::optional<std::uint32_t> unix_mode);

  Result<void> validate() const;

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// 1 to 4,096 bytes of UTF-8; no leading "/", backslash, control byte or DEL; no empty, "." or ".." component.
bool valid_manifest_path(std::string_view path);

}  // namespace vqx
