#include "backup/backup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "config/state_directory.h"
#include "platform/private_file.h"

namespace vqx::backup {

Result<std::optional<UniqueFd>> try_backup_process_lock(const std::filesystem::path& state_directory) {
  VQX_RETURN_IF_ERROR(create_private_directory(state_directory));
  const auto path = state_directory / kBackupLockFileName;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) {
    // A directory in its place cannot be opened for writing: that is a damaged state, not an I/O fault.
    if (errno == EISDIR) return AgentError::invalid_input(kLivenessStateInvalid);
    return AgentError::io(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AgentError::io(errno);
  if (!S_ISREG(st.st_mode)) return AgentError::invalid_input(kLivenessStateInvalid);
  if (::fchmod(fd.get(), 0600) != 0) return AgentError::io(errno);

  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return AgentError::io(errno);
  }
  return std::optional<UniqueFd>(std::move(fd));
}

Result<bool> backup_worker_is_active(const std::filesystem::path& state_directory) {
  VQX_TRY(auto lock, try_backup_process_lock(state_directory));
  return !lock.has_value();  // a held lock is released when `lock` goes out of scope
}

}  // namespace vqx::backup
