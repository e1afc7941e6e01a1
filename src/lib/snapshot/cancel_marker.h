// The cancel check: another process asks a running backup to stop by creating
// the state directory's cancel marker. Preparation tests for it between steps.
#pragma once

#include <filesystem>
#include <optional>

#include "error/result.h"

namespace vqx {

// Cancelled ("The VQX backup was stopped by an authorized fleet command") when
// a marker path is given and a status call on it succeeds (links followed).
Result<void> ensure_not_cancelled(const std::optional<std::filesystem::path>& cancel_marker);

}  // namespace vqx
