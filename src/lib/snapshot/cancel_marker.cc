#include "snapshot/cancel_marker.h"

#include "platform/private_file.h"

namespace vqx {

Result<void> ensure_not_cancelled(const std::optional<std::filesystem::path>& cancel_marker) {
  if (cancel_marker && status_readable(*cancel_marker)) return AgentError::cancelled();
  return ok();
}

}  // namespace vqx
