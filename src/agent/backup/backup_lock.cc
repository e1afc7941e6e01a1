#include "agent/backup/backup_lock.h"

#include <cerrno>

#include "os/file_layer.h"
#include "os/private_file.h"

namespace vqx::backup {

Result<std::optional<UniqueFd>> try_backup_process_lock(const StateDirectory& state) {
  VQX_RETURN_IF_ERROR(create_private_directory(state.root()));
  const auto path = state.backup_lock_file();
  auto opened = open_or_create(path, 0600);
  // A directory in its place cannot be opened for writing: that is a damaged state, not an I/O fault.
  if (opened.has_error() && opened.error().os_error() == EISDIR) return AgentError::invalid_input(kLivenessStateInvalid);
  VQX_TRY(VerifiedFile file, std::move(opened));
  if (!is_regular_status(file.status)) return AgentError::invalid_input(kLivenessStateInvalid);
  VQX_TRY(const bool taken, try_lock_exclusive(file.fd.get()));
  if (!taken) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(file.fd));
}

Result<bool> backup_worker_is_active(const StateDirectory& state) {
  VQX_TRY(auto lock, try_backup_process_lock(state));
  return !lock.has_value();  // a held lock is released when `lock` goes out of scope
}

}  // namespace vqx::backup
