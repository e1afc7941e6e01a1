// The retained "start-backup" (accepted, still owed its final result), kept
// in "fleet-backup-command.json" in the state directory as long as it is
// retained. The backup worker outlives its daemon, so a daemon started while
// that worker still runs, or after it ended, finds the command here and
// answers it once no backup holds the backup lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "fleet/fleet_channel.h"
#include "state/state_directory.h"

namespace vqx::fleet {

inline constexpr std::string_view kRetainedCommandSchema = "vqx.retained-fleet-command.v1";
inline constexpr std::string_view kRetainedCommandInvalid = "VQX retained fleet command record is invalid";

struct RetainedCommand {
  PendingFleetCommand pending;
  // The runtime status's `lastBackupAt` when the command was accepted: a
  // backup that ended with the same one has not completed since.
  std::optional<std::string> last_backup_at;

  friend bool operator==(const RetainedCommand&, const RetainedCommand&) = default;
};

// Nothing when there is no record; a record that cannot be read is an error.
Result<std::optional<RetainedCommand>> load_retained_command(const StateDirectory& state);
Result<void> save_retained_command(const StateDirectory& state, const RetainedCommand& retained);
// No record left, whether or not there was one.
Result<void> remove_retained_command(const StateDirectory& state);

}  // namespace vqx::fleet
