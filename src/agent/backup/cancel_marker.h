// The cancel marker "cancel-backup": its presence asks a running backup to
// stop. Preparation and transfer test it between their steps.
#pragma once

#include <filesystem>

#include "error/result.h"

namespace vqx::backup {

// Present when a status call on the path succeeds (links followed).
bool cancel_marker_present(const std::filesystem::path& marker);

// Creates the marker exclusively (0600) holding the current UTC time, flushed.
Result<void> create_cancel_marker(const std::filesystem::path& marker);

// Removes the marker; a missing marker or any other error is ignored.
void remove_cancel_marker(const std::filesystem::path& marker);

}  // namespace vqx::backup
