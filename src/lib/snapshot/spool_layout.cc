#include "snapshot/spool_layout.h"

#include <system_error>

#include "platform/hex.h"

namespace vqx {

bool valid_snapshot_directory_name(std::string_view name) {
  return name.size() == 32 && is_hex_text(name);
}

Result<void> remove_snapshot_directory(const std::filesystem::path& directory) {
  // remove_all removes symbolic links themselves and never descends through them.
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error) return AgentError::io(error.value());
  return ok();
}

}  // namespace vqx
