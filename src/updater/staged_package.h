// StagedPackage: the updater's private, root-only copy of a requested package
// in a fresh directory under the staging parent. Every check and the
// installation work on this copy, never on the requester's file, which could
// change after it was validated. Releasing it removes the copy and then the
// directory. While it lives it holds an exclusive lock on the directory, which
// tells a starting updater that the directory is not a stale one.
#pragma once

#include <filesystem>

#include "error/result.h"
#include "os/unique_fd.h"

namespace vqx::updater {

class StagedPackage {
 public:
  StagedPackage() = default;
  StagedPackage(std::filesystem::path directory, std::filesystem::path copy, UniqueFd lock)
      : directory_(std::move(directory)), copy_(std::move(copy)), lock_(std::move(lock)) {}
  ~StagedPackage() { release(); }
  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&& other) noexcept;
  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& copy() const { return copy_; }

  // Removes the copy, then the directory; errors are ignored.
  void release();

 private:
  std::filesystem::path directory_;
  std::filesystem::path copy_;
  UniqueFd lock_;  // the directory, locked
};

// Largest package the updater copies (512 MiB).
inline constexpr std::uint64_t kPackageLimit = 536870912;

// Copies the package open at `source` into a new private directory under
// `staging_parent`; failures are Message errors carrying the rejection text.
Result<StagedPackage> stage_package(int source, const std::filesystem::path& staging_parent);

// The same for the package at `path`, opened without following a final link.
Result<StagedPackage> stage_package(const std::filesystem::path& path, const std::filesystem::path& staging_parent);

// The lower-case hex SHA-256 of a file, or "Updater package could not be read.".
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace vqx::updater
