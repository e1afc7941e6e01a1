// WalkContext: what one walk of a source folder reads but never changes: the
// cancel marker, the exclusion patterns, where the spool lies inside the
// source (so the walk never records its own output), the repository keys, the
// snapshot's objects directory, the progress observer and the file index. PreflightTotals is
// what the preflight pass adds up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/preparation_progress.h"

namespace vqx {

class FileIndexSession;
class RepositoryKeys;

struct WalkContext {
  std::optional<std::filesystem::path> cancel_marker;
  std::vector<std::string> exclusions;
  // The spool's path relative to the source root, "/"-joined; present only when the spool lies inside the source.
  std::optional<std::string> spool_relative_path;
  const RepositoryKeys* keys = nullptr;     // collecting only
  std::filesystem::path objects_directory;  // collecting only
  const ProgressObserver* observer = nullptr;
  // Collecting for a backup; in the preflight, a read-only session that tells
  // which files the walk will take from the index.
  FileIndexSession* file_index = nullptr;
};

// Saturating counters of the preflight pass.
struct PreflightTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t manifest_estimate = 0;  // bytes of manifest metadata to expect
  std::uint64_t directories = 0;
  // Of `files` and `bytes`: what the file index vouches for, so the walk will store nothing for it.
  std::uint64_t vouched_files = 0;
  std::uint64_t vouched_bytes = 0;

  friend bool operator==(const PreflightTotals&, const PreflightTotals&) = default;
};

}  // namespace vqx
