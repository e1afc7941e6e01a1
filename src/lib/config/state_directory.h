// Where the engine keeps its private state, and the names of its files.
#pragma once

#include <filesystem>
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

// home + "Library/Application Support/" + agent identifier; not created here.
Result<std::filesystem::path> default_state_directory();

}  // namespace vqx
