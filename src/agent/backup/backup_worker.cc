/*
 * Starts the worker process, ends it within a time limit, and corrects the state files when a run
 * died while still marked active. The repair trusts the backup lock, not a process handle, to tell
 * whether a backup lives. It writes timing, then progress, and the status last: the stored active
 * flag is what lets a repair go ahead, so a failed progress write leaves it set and the next call
 * tries again.
 */
#include "backup/backup_worker.h"

#include <thread>

#include "backup/backup_lock.h"
#include "backup/cancel_marker.h"
#include "backup/run_timing.h"
#include "config/state_directory.h"
#include "platform/utc_time.h"
#include "settings/backup_records.h"

namespace vqx::backup {
Result<ChildProcess> spawn_backup_process(const std::filesystem::path& state_directory,
                                          const std::filesystem::path& trust_file) {
  // This has to come before the spawn: afterwards it could delete a stop request meant for the new
  // worker.
  remove_cancel_marker(state_directory / kCancelMarkerFileName);
  VQX_TRY(const auto program, current_executable_path());
  return spawn_with_null_streams(program, {"backup-all", "--state", state_directory.string(), "--trust",
                                           trust_file.string(), "--fleet-managed"});
}

void stop_backup_process(ChildProcess& child, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    // An error from try_wait counts as not ended, so polling goes on to the deadline and the kill
    // follows. A grace of zero skips the loop and kills at once.
    const auto ended = child.try_wait();
    if (ended.has_value() && ended.value()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  child.kill_and_wait();
}

void mark_interrupted_backup_timing(const std::filesystem::path& state_directory, const AgentRuntimeStatus& status) {
  const auto path = state_directory / kBackupTimingFileName;
  auto loaded = load_backup_timing(path);
  if (loaded.has_error()) {
    print_timing_problem(loaded.error());
    return;
  }
  if (!loaded.value()) return;
  BackupTiming timing = *loaded.value();
  // The start time ties the timing record to this attempt. A record of another run, or one that
  // already has a final outcome, stays untouched.
  if (!status.last_backup_attempt_at || timing.started_at != *status.last_backup_attempt_at ||
      timing.outcome != "active") {
    return;
  }
  timing.outcome = "interrupted";
  if (auto saved = save_backup_timing(path, timing); saved.has_error()) print_timing_problem(saved.error());
}

Result<void> repair_backup_liveness(const std::filesystem::path& state_directory) {
  // The lock stays held until this function returns, so no backup can take it while the files are
  // being rewritten.
  VQX_TRY(auto lock, try_backup_process_lock(state_directory));
  if (!lock) return ok();  // a worker is alive

  const auto status_path = state_directory / kStatusFileName;
  VQX_TRY(AgentRuntimeStatus status, load_status(status_path));
  if (!status.active) return ok();
  status.active = false;
  status.state = "attention";
  status.message = "The previous backup attempt was interrupted. Automatic protection will retry on schedule.";
  status.last_error = "The previous VQX backup process ended unexpectedly.";
  mark_interrupted_backup_timing(state_directory, status);

  const auto progress_path = state_directory / kBackupProgressFileName;
  auto loaded = load_backup_progress(progress_path);
  // An unreadable progress record is replaced by a default one instead of stopping the repair; a
  // readable one keeps its counts.
  BackupProgress progress = loaded.has_value() ? loaded.value() : BackupProgress{};
  progress.phase = "failed";
  progress.last_progress_at = format_rfc3339(utc_now());
  VQX_RETURN_IF_ERROR(save_backup_progress(progress_path, progress));
  return save_status(status_path, status);
}

}  // namespace vqx::backup
