// The names of the files in the engine's state directory.
#pragma once

#include <string_view>

// The folder itself is the platform layer's rule, shared with the desktop application.
#include "platform/user_state_directory.h"

namespace vqx {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kTransferPolicyFileName = "transfer-policy.json";
inline constexpr std::string_view kManagedPolicyFileName = "managed-policy.json";
inline constexpr std::string_view kStatusFileName = "status.json";
inline constexpr std::string_view kBackupTimingFileName = "backup-timing.json";
inline constexpr std::string_view kBackupProgressFileName = "backup-progress.json";
inline constexpr std::string_view kRecoveryReadyFileName = "recovery-ready.json";
inline constexpr std::string_view kPendingFleetUpdateFileName = "pending-fleet-update.json";
inline constexpr std::string_view kExecutedCommandsFileName = "fleet-commands.json";
inline constexpr std::string_view kBackupLockFileName = "backup-worker.lock";
inline constexpr std::string_view kCancelMarkerFileName = "cancel-backup";
inline constexpr std::string_view kSpoolDirectoryName = "spool";
inline constexpr std::string_view kUpdatesDirectoryName = "updates";

}  // namespace vqx
