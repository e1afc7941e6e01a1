/*
 * Builds manifest entries and checks them against the rules a manifest keeps. Both factories fill
 * a ManifestEntry and return it only once validate() has passed, so a caller gets a checked entry
 * or InvalidManifest. validate() tests the path, then the mode, then the rules of the entry's
 * kind, and leaves the chunk arithmetic to valid_chunks. The fields are public, so an entry that
 * is changed afterwards needs another validate().
 */
#include "remote_objects/manifest_entry.h"

#include <cstdint>

#include "chunking/fastcdc_config.h"
#include "remote_objects/protected_object.h"
#include "text/utf8.h"

namespace vqx {
namespace {

Result<void> invalid() { return AgentError::object(ObjectError::InvalidManifest); }

bool valid_chunks(const ManifestEntry& entry) {
  // An empty file has no chunks and a non-empty one has at least one, so the two tests must agree.
  if ((entry.plaintext_length == 0) != entry.chunks.empty()) return false;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
    const std::uint64_t length = entry.chunks[i].plaintext_length;
    if (length == 0 || length > kMaxChunkPlaintext) return false;
    // Only the last chunk of a file may be shorter than the chunker's minimum.
    if (i + 1 < entry.chunks.size() && length < kChunkingProfile.minimum) return false;
    // Tested before adding because unsigned sums wrap silently, and a wrapped total could happen
    // to equal plaintext_length.
    if (total > UINT64_MAX - length) return false;
    total += length;
  }
  return total == entry.plaintext_length;
}

}  // namespace

bool valid_manifest_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxManifestPathLength || path.front() == '/') return false;
  for (char ch : path) {
    // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, fall below 0x20
    // and be refused as a control byte.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // Without a further slash the count is npos, which takes the rest. For "a/b/" the last round
    // starts at 4, the end of the string, and yields an empty component, so a trailing slash is
    // refused.
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Manifests are JSON: a path that is not UTF-8 would make a manifest that can never be read back.
  return is_valid_utf8(path);
}

Result<ManifestEntry> ManifestEntry::file(std::string relative_path, std::uint64_t plaintext_length,
                                          std::uint64_t modified_unix_nanos, std::optional<std::uint32_t> unix_mode,
                                          std::vector<ManifestChunk> chunks) {
  ManifestEntry entry{
      .relative_path = std::move(relative_path),
      .kind = ManifestEntryKind::File,
      .plaintext_length = plaintext_length,
      .modified_unix_nanos = modified_unix_nanos,
      .unix_mode = unix_mode,
      .chunks = std::move(chunks),
  };
  VQX_RETURN_IF_ERROR(entry.validate());
  return entry;
}

Result<ManifestEntry> ManifestEntry::directory(std::string relative_path, std::uint64_t modified_unix_nanos,
                                               std::optional<std::uint32_t> unix_mode) {
  ManifestEntry entry{
      .relative_path = std::move(relative_path),
      .kind = ManifestEntryKind::Directory,
      .plaintext_length = 0,
      .modified_unix_nanos = modified_unix_nanos,
      .unix_mode = unix_mode,
      .chunks = {},
  };
  VQX_RETURN_IF_ERROR(entry.validate());
  return entry;
}

Result<void> ManifestEntry::validate() const {
  if (!valid_manifest_path(relative_path)) return invalid();
  // The limit leaves no room for file-type bits: a raw mode of 0100644 is refused, 0644 passes.
  if (unix_mode && *unix_mode > kMaxUnixMode) return invalid();
  if (kind == ManifestEntryKind::Directory) {
    if (plaintext_length != 0 || !chunks.empty()) return invalid();
  } else if (!valid_chunks(*this)) {
    return invalid();
  }
  return ok();
}

}  // namespace vqx
