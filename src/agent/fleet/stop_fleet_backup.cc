// "stop-backup": the cancel marker asks any backup to stop (also one this
// daemon did not start), this daemon's own worker is ended directly, and the
// state files say at once that the backup was stopped.
#include "backup/backup_worker.h"
#include "backup/cancel_marker.h"
#include "config/state_directory.h"
#include "fleet/fleet_execution.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"

namespace vqx::fleet {
namespace {

constexpr std::string_view kStoppedStatus = "The current backup was stopped by an authorized fleet command.";
constexpr std::string_view kStopped = "The active fleet-managed backup was stopped before repository commit.";

}  // namespace

Result<std::string> stop_fleet_backup(ExecutionContext& context, FleetResult& result) {
  const auto& state = context.paths.state_directory;
  const auto marker = state / kCancelMarkerFileName;
  backup::remove_cancel_marker(marker);
  VQX_RETURN_IF_ERROR(backup::create_cancel_marker(marker));
  if (context.worker.child) {
    context.workers.stop(*context.worker.child);
    context.worker.child.reset();
    result.active_backup = false;
  }

  const auto status_path = state / kStatusFileName;
  VQX_TRY(AgentRuntimeStatus status, load_status(status_path));
  status.active = false;
  status.state = "connected";
  status.message = std::string(kStoppedStatus);
  status.last_error.reset();
  backup::mark_interrupted_backup_timing(state, status);

  const auto progress_path = state / kBackupProgressFileName;
  auto loaded = load_backup_progress(progress_path);
  BackupProgress progress = loaded.has_value() ? std::move(loaded).value() : BackupProgress{};
  progress.phase = "cancelled";
  progress.last_progress_at = format_rfc3339(context.now);
  VQX_RETURN_IF_ERROR(save_backup_progress(progress_path, progress));
  VQX_RETURN_IF_ERROR(save_status(status_path, status));
  return std::string(kStopped);
}

}  // namespace vqx::fleet
