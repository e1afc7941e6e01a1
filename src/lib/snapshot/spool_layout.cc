#include "snapshot/spool_layout.h"

#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "platform/at_entry_identity.h"
#include "platform/hex.h"

namespace vqx {

bool valid_snapshot_directory_name(std::string_view name) {
  return name.size() == 32 && is_hex_text(name);
}

namespace {

Result<UniqueFd> lock_directory(const std::filesystem::path& directory, int operation) {
  VQX_TRY(UniqueFd fd, open_directory(directory));
  int locked;
  do {
    locked = ::flock(fd.get(), operation);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return AgentError::io(errno);
  return fd;
}

}  // namespace

Result<UniqueFd> claim_snapshot_directory(const std::filesystem::path& directory) {
  return lock_directory(directory, LOCK_EX | LOCK_NB);
}

bool snapshot_directory_abandoned(const std::filesystem::path& directory) {
  return lock_directory(directory, LOCK_EX | LOCK_NB).has_value();
}

Result<void> remove_snapshot_directory(const std::filesystem::path& directory) {
  // remove_all removes symbolic links themselves and never descends through them.
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error) return AgentError::io(error.value());
  return ok();
}

}  // namespace vqx
