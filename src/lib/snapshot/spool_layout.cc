#include "snapshot/spool_layout.h"

#include <cerrno>
#include <system_error>

#include "os/at_entry_identity.h"
#include "os/file_layer.h"
#include "text/hex.h"

namespace vqx {

bool valid_snapshot_directory_name(std::string_view name) {
  return name.size() == 32 && is_hex_text(name);
}

namespace {

// The preparation that owns a snapshot directory holds this lock until it ends.
Result<UniqueFd> lock_directory(const std::filesystem::path& directory) {
  VQX_TRY(UniqueFd fd, open_directory(directory));
  VQX_TRY(const bool taken, try_lock_exclusive(fd.get()));
  if (!taken) return AgentError::io(EWOULDBLOCK, {"lock", directory.string()});
  return fd;
}

}  // namespace

Result<UniqueFd> claim_snapshot_directory(const std::filesystem::path& directory) {
  return lock_directory(directory);
}

bool snapshot_directory_abandoned(const std::filesystem::path& directory) {
  return lock_directory(directory).has_value();
}

Result<void> remove_snapshot_directory(const std::filesystem::path& directory) {
  // remove_all removes symbolic links themselves and never descends through them.
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error) return AgentError::io(error.value(), {"remove_all", directory.string()});
  return ok();
}

}  // namespace vqx
