// Rules for the verified capture times and the completion message of a run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "error/result.h"
#include "os/utc_time.h"

namespace vqx::backup {

// The earliest capture time of the verified recovery points, as given.
Result<std::string> oldest_configured_capture_at(const std::vector<std::string>& capture_times, UtcTime now);

// The status message of a successful backup-all over `folders` folders.
std::string configured_backup_completion_message(std::size_t folders, bool recovery_ready);

}  // namespace vqx::backup
