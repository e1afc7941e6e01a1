/*
 * Starts and stops the detached `backup-all` process and, when one died without recording its end,
 * corrects the state files that still claim activity. The backup lock tells whether a worker is
 * alive: the repair goes on only after taking it. Timing, progress and status are then corrected
 * in that order, the status last because its `active` flag is what makes a repair run.
 */
#include "agent/backup/backup_worker.h"

#include "agent/backup/backup_lock.h"
#include "agent/backup/cancel_marker.h"
#include "agent/backup/run_timing.h"
#include "os/utc_time.h"

namespace vqx::backup {

Result<ChildProcess> spawn_backup_process(Env& env, const StateDirectory& state,
                                          const std::filesystem::path& trust_file) {
  // Must come before the start: a marker left by an earlier stop would ask the new worker to stop
  // at once.
  remove_cancel_marker(state.cancel_marker_file());
  VQX_TRY(const auto program, current_executable_path());
  return env.processes().spawn_detached(program, {"backup-all", "--state", state.root().string(), "--trust",
                                                  trust_file.string(), "--fleet-managed"});
}

void stop_backup_process(Env& env, ChildProcess& child, std::chrono::milliseconds grace) {
  env.processes().stop(child, grace, env.clock());
}

void mark_interrupted_backup_timing(const StateDirectory& state, const AgentRuntimeStatus& status) {
  auto loaded = state.load_backup_timing();
  if (loaded.has_error()) {
    print_timing_problem(loaded.error());
    return;
  }
  if (!loaded.value()) return;
  BackupTiming timing = *loaded.value();
  // Limits the change to the attempt the status names; a record with another start, or one that no
  // longer says active, stays as it is.
  if (!status.last_backup_attempt_at || timing.started_at != *status.last_backup_attempt_at ||
      timing.outcome != "active") {
    return;
  }
  timing.outcome = "interrupted";
  if (auto saved = state.save(timing); saved.has_error()) print_timing_problem(saved.error());
}

Result<void> repair_backup_liveness(const StateDirectory& state, UtcTime now) {
  VQX_TRY(auto lock, try_backup_process_lock(state));
  if (!lock) return ok();  // a worker is alive

  VQX_TRY(AgentRuntimeStatus status, state.load_status());
  if (!status.active) return ok();
  status.active = false;
  status.state = "attention";
  status.message = "The previous backup attempt was interrupted. Automatic protection will retry on schedule.";
  status.last_error = "The previous VQX backup process ended unexpectedly.";
  mark_interrupted_backup_timing(state, status);

  auto loaded = state.load_backup_progress();
  // A progress record that cannot be loaded is replaced by a default one, so it does not block the
  // repair.
  BackupProgress progress = loaded.has_value() ? loaded.value() : BackupProgress{};
  progress.phase = "failed";
  progress.last_progress_at = format_rfc3339(now);
  // If this save fails, the stored status still says active and the next call repeats the repair.
  VQX_RETURN_IF_ERROR(state.save(progress));
  return state.save(status);
}

}  // namespace vqx::backup
