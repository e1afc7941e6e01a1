// The cancel check: another process asks a running backup to stop by creating
// the state directory's cancel marker. Preparation tests for it between steps.
#pragma once

#include <filesystem>
#include <optional>

#include "error/result.h"

namespace vqx {

// True when a status call on the marker (links followed) finds a regular file.
bool cancel_marker_present(const std::filesystem::path& marker);

// Cancelled ("The VQX backup was stopped by an authorized fleet command") when
// a marker path is given and the marker is present, or when the process was
// asked to terminate (platform/termination_signal.h); the caller tells the two apart.
Result<void> ensure_not_cancelled(const std::optional<std::filesystem::path>& cancel_marker);

}  // namespace vqx
