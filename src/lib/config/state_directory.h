// Where the engine keeps its private state, and the names of its files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error/result.h"

namespace vqx {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kTransferPolicyFileName = "transfer-policy.json";
inline constexpr std::string_view kManagedPolicyFileName = "managed-policy.json";
inline constexpr std::string_view kStatusFileName = "status.json";
inline constexpr std::string_view kBackupTimingFileName = "backup-timing.json";
inline constexpr std::string_view kBackupProgressFileName = "backup-progress.json";
inline constexpr std::string_view kRecoveryReadyFileName = "recovery-ready.json";
inline constexpr std::string_view kPendingFleetUpdateFileName = "pending-fleet-update.json";
inline constexpr std::string_view kBackupLockFileName = "backup-worker.lock";
inline constexpr std::string_view kCancelMarkerFileName = "cancel-backup";
inline constexpr std::string_view kSpoolDirectoryName = "spool";
inline constexpr std::string_view kUpdatesDirectoryName = "updates";

// The user's state base folder + agent identifier: XDG_STATE_HOME when it is
// an absolute path (tests and users move it so), else home + the system
// layout's state folder. Not created here.
Result<std::filesystem::path> default_state_directory();

// The choice itself, for a given home and XDG_STATE_HOME value (null: unset).
std::optional<std::filesystem::path> choose_state_directory(const std::optional<std::filesystem::path>& home,
                                                            const char* state_home);

}  // namespace vqx
