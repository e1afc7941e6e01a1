// "stop-backup": the cancel marker asks any backup to stop (also one this
// daemon did not start), this daemon's own worker is ended directly, and the
// state files say at once that the backup was stopped. The answer says
// whether a backup still runs once the stop has had its effect.
#include "agent/backup/backup_lock.h"
#include "agent/backup/backup_worker.h"
#include "agent/backup/cancel_marker.h"
#include "agent/fleet/fleet_execution.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"

namespace vqx::fleet {
namespace {

constexpr std::string_view kStoppedStatus = "The current backup was stopped by an authorized fleet command.";
constexpr std::string_view kStopped = "The active fleet-managed backup was stopped before repository commit.";

// Whether a backup still holds the backup lock after waiting up to `limit`
// for it to end; a lock that cannot be probed counts as still held.
bool backup_still_running(const StateDirectory& state, std::chrono::milliseconds limit, Clock& clock) {
  const auto deadline = clock.monotonic_now() + limit;
  for (;;) {
    const auto active = backup::backup_worker_is_active(state);
    if (active.has_error()) return true;
    if (!active.value() || clock.monotonic_now() >= deadline) return active.value();
    clock.sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

Result<std::string> stop_fleet_backup(ExecutionContext& context, FleetResult& result) {
  const auto& state = context.paths.state_directory;
  const auto marker = state.cancel_marker_file();
  backup::remove_cancel_marker(marker);
  VQX_RETURN_IF_ERROR(backup::create_cancel_marker(marker, context.now));
  if (context.worker.child) {
    backup::stop_backup_process(context.env, *context.worker.child);
    context.worker.child.reset();
    result.active_backup = false;
  }
  // A backup this daemon did not start ends at its next cancel check.
  if (result.active_backup) {
    result.active_backup = backup_still_running(state, context.stop_wait, context.env.clock());
  }

  VQX_TRY(AgentRuntimeStatus status, state.load_status());
  status.active = false;
  status.state = "connected";
  status.message = std::string(kStoppedStatus);
  status.last_error.reset();
  backup::mark_interrupted_backup_timing(state, status);

  auto loaded = state.load_backup_progress();
  BackupProgress progress = loaded.has_value() ? std::move(loaded).value() : BackupProgress{};
  progress.phase = "cancelled";
  progress.last_progress_at = format_rfc3339(context.now);
  VQX_RETURN_IF_ERROR(state.save(progress));
  VQX_RETURN_IF_ERROR(state.save(status));
  return std::string(kStopped);
}

}  // namespace vqx::fleet
