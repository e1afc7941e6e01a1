// backup-all: back up every configured folder under the backup lock and
// record the run in the status, progress, timing and recovery-evidence files
// the application reads. The daemon's backup worker runs this command.
#include <optional>
#include <vector>

#include "agent/backup/backup_lock.h"
#include "agent/backup/backup_source.h"
#include "agent/backup/cancel_marker.h"
#include "agent/backup/capture_time.h"
#include "agent/backup/repository_ready.h"
#include "agent/backup/run_timing.h"
#include "agent/backup/send_inventory.h"
#include "agent/cli/terminal_progress.h"
#include "agent/commands/commands.h"
#include "os/termination_signal.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"

namespace vqx::cli {
namespace {

constexpr std::string_view kAnotherBackupActive = "Another VQX backup is already active";
constexpr std::string_view kNoFolders = "Choose at least one folder in VQX Agent before starting a backup";
// The same two texts the daemon's liveness repair records for a run that died,
// so a run stopped by SIGTERM or SIGINT reads the same whoever cleaned it up.
constexpr std::string_view kInterruptedMessage =
    "The previous backup attempt was interrupted. Automatic protection will retry on schedule.";
// Used twice for a signalled stop: as last_error in the status file and as the text of the error
// the command returns.
constexpr std::string_view kStoppedBySignal = "The VQX backup was stopped because VQX Agent was asked to quit";

struct BackupRun {
  Env* env = nullptr;  // the program's: its clock dates the run
  StateDirectory state = std::filesystem::path();
  std::filesystem::path trust;
  std::vector<std::filesystem::path> sources;
  std::string attempt_at;
  std::optional<backup::BackupRunTiming> timing;
  AgentRuntimeStatus status;

  void persist_timing(std::string_view outcome) {
    if (!timing) return;
    if (auto written = timing->persist(outcome, env->clock().monotonic_now()); written.has_error()) {
      backup::print_timing_problem(written.error());
      if (outcome == "active") timing.reset();
    }
  }

  // The status as last saved, or the copy in memory when it cannot be read.
  AgentRuntimeStatus reloaded_status() const {
    auto loaded = state.load_status();
    return loaded.has_value() ? std::move(loaded).value() : status;
  }

  Result<void> save_progress_and_status(std::string_view phase, const std::string& at, const AgentRuntimeStatus& s) {
    auto loaded = state.load_backup_progress();
    BackupProgress progress = loaded.has_value() ? std::move(loaded).value() : BackupProgress{};
    progress.phase = std::string(phase);
    progress.last_progress_at = at;
    VQX_RETURN_IF_ERROR(state.save(progress));
    return state.save(s);
  }
};

// Copies the receipt field by field without judging it; back_up_folders calls this only after
// usable_as_recovery_evidence has accepted the receipt.
RecoveryReadyEvidence recovery_evidence_from(const VerificationReceipt& receipt) {
  return RecoveryReadyEvidence{.commit_id = receipt.commit_id,
                               .target_device_id = receipt.target_device_id,
                               .verified_at = receipt.verified_at,
                               .files_checked = receipt.files_checked,
                               .directories_checked = receipt.directories_checked,
                               .chunks_checked = receipt.chunks_checked,
                               .bytes_checked = receipt.bytes_checked,
                               .errors = receipt.errors};
}

// One folder gives "Encrypting and sending 1 configured folder."; zero or several take the plural,
// as in "3 configured folders."
std::string running_message(std::size_t folders) {
  return "Encrypting and sending " + std::to_string(folders) + " configured folder" + (folders == 1 ? "" : "s") + ".";
}

// Moves the run into "backing-up" and writes the first progress record.
Result<void> record_start(BackupRun& run) {
  run.timing.emplace(run.state, run.attempt_at, run.env->clock().monotonic_now());
  run.persist_timing("active");
  run.status.state = "backing-up";
  run.status.active = true;
  run.status.message = running_message(run.sources.size());
  run.status.last_backup_attempt_at = run.attempt_at;
  run.status.last_error.reset();

  BackupProgress progress;
  progress.phase = "preflight";
  progress.source_index = 1;
  progress.source_count = static_cast<std::uint32_t>(run.sources.size());
  progress.last_progress_at = run.attempt_at;
  VQX_RETURN_IF_ERROR(run.state.save(progress));
  return run.state.save(run.status);
}

// Steps 9 to 13: every folder, then the oldest capture time and the evidence.
// Returns the oldest capture time and whether the evidence was saved.
Result<std::pair<std::string, bool>> back_up_folders(BackupRun& run, SecretStore& store, ProgressScreen& screen) {
  VQX_RETURN_IF_ERROR(backup::ensure_repository_ready(*run.env, run.state, run.trust, store));
  run.persist_timing("active");

  std::vector<std::string> captured;
  std::optional<RecoveryReadyEvidence> evidence;
  for (std::size_t i = 0; i < run.sources.size(); ++i) {
    const backup::BackupSourceRequest request{.state = run.state,
                                              .source = run.sources[i],
                                              .requested_target = std::nullopt,
                                              .trust_file = run.trust,
                                              .source_index = static_cast<std::uint32_t>(i + 1),
                                              .source_count = static_cast<std::uint32_t>(run.sources.size()),
                                              .timing = run.timing,
                                              .progress_echo = screen.echo(),
                                              .env = *run.env};
    VQX_TRY(const TransferOutcome outcome, backup::backup_source(request, store, screen.out()));
    captured.push_back(outcome.captured_at);
    if (backup::usable_as_recovery_evidence(outcome.receipt)) evidence = recovery_evidence_from(outcome.receipt);
  }
  VQX_TRY(std::string oldest, backup::oldest_configured_capture_at(captured, run.env->clock().wall_now()));

  if (evidence) {
    VQX_RETURN_IF_ERROR(run.state.save(*evidence));
  } else if (std::error_code ec; !std::filesystem::remove(run.state.recovery_ready_file(), ec) && ec) {
    return AgentError::io(ec.value(), {"remove", run.state.recovery_ready_file().string()});
  }
  return std::make_pair(std::move(oldest), evidence.has_value());
}

// Takes the oldest capture time as last_backup_at, so the status does not claim a fresher backup
// than the oldest folder has. The same time goes into the progress record. A failed save is
// returned to the caller as the command's error.
Result<void> record_success(BackupRun& run, const std::string& oldest, bool recovery_ready) {
  AgentRuntimeStatus status = run.reloaded_status();
  status.active = false;
  run.persist_timing("completed");
  status.state = "connected";
  status.message = backup::configured_backup_completion_message(run.sources.size(), recovery_ready);
  status.last_backup_at = oldest;
  status.last_error.reset();
  return run.save_progress_and_status("completed", oldest, status);
}

// A run ended by SIGTERM or SIGINT is interrupted, not cancelled by a fleet command.
AgentError record_interruption(BackupRun& run) {
  AgentRuntimeStatus status = run.reloaded_status();
  status.active = false;
  run.persist_timing("interrupted");
  status.state = "attention";
  status.message = std::string(kInterruptedMessage);
  status.last_error = std::string(kStoppedBySignal);
  auto saved = run.save_progress_and_status("failed", format_rfc3339(run.env->clock().wall_now()), status);
  return saved.has_error() ? std::move(saved).error() : AgentError::message(std::string(kStoppedBySignal));
}

AgentError record_failure(BackupRun& run, AgentError error) {
  if (termination_requested()) return record_interruption(run);
  if (error.is(ErrorKind::Protocol) && error.text() == kRecoveryPointRejected) {
    // The target found damage it may share with the recovery point the evidence
    // speaks of, so that evidence no longer shows the data is recoverable.
    run.state.remove_recovery_ready();
  }
  AgentRuntimeStatus status = run.reloaded_status();
  status.active = false;
  const bool cancelled = error.is(ErrorKind::Cancelled);
  run.persist_timing(cancelled ? "cancelled" : "failed");
  status.state = "attention";
  status.message = "The latest backup attempt did not complete.";
  status.last_error = bounded_last_error(error.display());
  auto saved =
      run.save_progress_and_status(cancelled ? "cancelled" : "failed", format_rfc3339(run.env->clock().wall_now()),
                                   status);
  return saved.has_error() ? std::move(saved).error() : std::move(error);
}

}  // namespace

Result<void> backup_all_command(CommandContext& context) {
  BackupRun run;
  run.env = &context.env;
  VQX_TRY(run.state, context.options.state_directory());
  VQX_TRY(run.trust, context.options.trust_file());
  catch_termination_signals();

  VQX_TRY(auto lock, backup::try_backup_process_lock(run.state));
  if (!lock) return AgentError::invalid_input(kAnotherBackupActive);
  if (!context.options.flag("--fleet-managed")) backup::remove_cancel_marker(run.state.cancel_marker_file());

  VQX_TRY(const EffectivePolicies policies, run.state.load_effective_policies());
  if (policies.settings.sources.empty()) return AgentError::invalid_input(kNoFolders);
  run.sources = policies.settings.source_paths();

  run.attempt_at = format_rfc3339(run.env->clock().wall_now());
  VQX_TRY(run.status, run.state.load_status());
  VQX_RETURN_IF_ERROR(record_start(run));

  // From here on every failure is recorded, so the status never stays "backing-up".
  auto store = context.env.open_secret_store();
  if (store.has_error()) return record_failure(run, std::move(store).error());
  ProgressScreen screen(context.progress_fd, context.out, context.env.clock());
  auto folders = back_up_folders(run, **store, screen);
  if (folders.has_error()) return record_failure(run, std::move(folders).error());
  return record_success(run, folders.value().first, folders.value().second);
}

}  // namespace vqx::cli
