#include "backup/cancel_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "backup/backup_lock.h"
#include "config/state_directory.h"
#include "platform/unique_fd.h"
#include "platform/utc_time.h"

namespace vqx::backup {

Result<void> create_cancel_marker(const std::filesystem::path& marker) {
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return AgentError::io(errno);
  const std::string now = format_rfc3339(utc_now());
  if (::write(fd.get(), now.data(), now.size()) != static_cast<ssize_t>(now.size())) return AgentError::io(errno);
  if (::fsync(fd.get()) != 0) return AgentError::io(errno);
  if (const int error = fd.close_checked(); error != 0) return AgentError::io(error);
  return ok();
}

void remove_cancel_marker(const std::filesystem::path& marker) { (void)::unlink(marker.c_str()); }

void clear_stale_cancel_marker(const std::filesystem::path& state_directory) {
  const auto lock = try_backup_process_lock(state_directory);
  if (lock.has_value() && lock.value()) remove_cancel_marker(state_directory / kCancelMarkerFileName);
}

}  // namespace vqx::backup
