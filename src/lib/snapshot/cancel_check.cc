#include "snapshot/cancel_check.h"

#include "os/file_layer.h"
#include "os/termination_signal.h"

namespace vqx {

bool cancel_marker_present(const std::filesystem::path& marker) {
  // Only a regular file asks for a stop: a directory of that name cannot be
  // removed like a marker and would otherwise cancel every backup for ever.
  return names_regular_file(marker);
}

Result<void> ensure_not_cancelled(const std::optional<std::filesystem::path>& cancel_marker) {
  if (termination_requested()) return AgentError::cancelled();
  if (cancel_marker && cancel_marker_present(*cancel_marker)) return AgentError::cancelled();
  return ok();
}

}  // namespace vqx
