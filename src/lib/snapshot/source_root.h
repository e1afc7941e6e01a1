// SourceRoot: the folder being backed up, resolved to its canonical path and
// held open as a directory descriptor for the whole preparation. Both walks
// start from the descriptor, never from the path, and the path and the
// descriptor are compared again after each pass, so a folder that is moved or
// replaced while it is read is noticed.
#pragma once

#include <filesystem>

#include "error/result.h"
#include "os/at_entry_identity.h"
#include "os/unique_fd.h"

namespace vqx {

class SourceRoot {
 public:
  // Canonical path (Io when it cannot be resolved); no-follow status must be a
  // directory ("VQX remote backup source must be a directory"); opened
  // directory-only and no-follow, and the descriptor must be that directory
  // ("Source data changed…" otherwise).
  static Result<SourceRoot> open(const std::filesystem::path& source);

  // The canonical path and the descriptor must both still be the directory that was opened.
  Result<void> check_unchanged() const;

  const std::filesystem::path& canonical_path() const { return canonical_; }
  int fd() const { return fd_.get(); }
  const AtEntryIdentity& identity() const { return identity_; }

 private:
  SourceRoot(std::filesystem::path canonical, UniqueFd fd, AtEntryIdentity identity)
      : canonical_(std::move(canonical)), fd_(std::move(fd)), identity_(identity) {}

  std::filesystem::path canonical_;
  UniqueFd fd_;
  AtEntryIdentity identity_;
};

}  // namespace vqx
