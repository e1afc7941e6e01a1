// The backup lock: an exclusive advisory lock on "backup-worker.lock" in the
// state directory, held by a running backup for its whole run. The operating
// system releases it however the holder ends, so probing it tells whether a
// backup really runs, even after a crash.
#pragma once

#include <filesystem>
#include <optional>

#include "error/result.h"
#include "os/unique_fd.h"
#include "state/state_directory.h"

namespace vqx::backup {

inline constexpr std::string_view kLivenessStateInvalid = "VQX backup liveness state is invalid";

// The held lock (keep the descriptor open to keep holding it), or nothing
// when another process holds it.
Result<std::optional<UniqueFd>> try_backup_process_lock(const StateDirectory& state);

// True when some process holds the backup lock. Takes the lock only long
// enough to learn that nobody does.
Result<bool> backup_worker_is_active(const StateDirectory& state);

}  // namespace vqx::backup
