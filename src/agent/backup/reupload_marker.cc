#include "backup/reupload_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "platform/unique_fd.h"

namespace vqx::backup {
namespace {

bool lower_hex_fingerprint(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<std::filesystem::path> reupload_marker_path(const std::filesystem::path& snapshot_directory,
                                                          const PreparedSnapshot& snapshot) {
  if (!lower_hex_fingerprint(snapshot.source_fingerprint)) return std::nullopt;
  const std::filesystem::path spool = snapshot_directory.parent_path();
  if (spool.empty()) return std::nullopt;
  return spool / ("reupload-" + snapshot.source_fingerprint);
}

bool reupload_requested(const std::filesystem::path& marker) {
  struct stat status {};
  return ::lstat(marker.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void request_reupload(const std::filesystem::path& marker) {
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.valid() && ::fsync(fd.get()) == 0 && fd.close_checked() == 0) return;
  std::cerr << "VQX Agent transfer: " << AgentError::io(errno).display() << '\n';
}

void clear_reupload(const std::filesystem::path& marker) { (void)::unlink(marker.c_str()); }

}  // namespace vqx::backup
