// Which backup timing record may be shown beside a runtime status: the one
// that describes the attempt the status shows, in the phase its progress has
// reached. ui-status shows its elapsed time and the daemon announces it.
#pragma once

#include <optional>
#include <string_view>

#include "error/result.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"

namespace vqx {

// The timing record when it describes the backup attempt the status shows.
std::optional<BackupTiming> reportable_backup_timing(const AgentRuntimeStatus& status, std::string_view phase,
                                                     const BackupTiming& timing);

// The elapsed seconds of the timing record just loaded, when it is reportable;
// none when it is not, is absent or could not be read.
std::optional<std::uint64_t> reportable_elapsed_seconds(const AgentRuntimeStatus& status, std::string_view phase,
                                                        const Result<std::optional<BackupTiming>>& loaded);

}  // namespace vqx
