#include "agent/fleet/fleet_control.h"

#include "agent/fleet/executed_commands.h"
#include "agent/fleet/fleet_report.h"
#include "product/system_layout.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "state/service_session.h"

namespace vqx::fleet {
namespace {

constexpr std::string_view kBackupRecoveryReady =
    "Remote backup completed with signed zero-error verification for non-empty data. Recovery Ready.";
constexpr std::string_view kBackupEmpty =
    "Remote backup completed successfully as an empty backup; the target verified zero errors but no files.";
constexpr std::string_view kBackupFailed = "Remote backup did not complete. Review the Agent error before retrying.";

Result<ServiceSession> open_session(Env& env, const daemon::DaemonPaths& paths) {
  return ServiceSession::open(env, paths.state_directory, paths.trust_file);
}

// A zero exit is not enough on its own: the status file must also show a backup time, no error and
// the state "connected". Exit 0 with last_error set, for example, counts as failed.
bool backup_succeeded(int exit_status, const AgentRuntimeStatus& status) {
  return exit_status == 0 && status.last_backup_at && !status.last_error && status.state == "connected";
}

bool evidence_verified(const StateDirectory& state) {
  const auto evidence = state.load_recovery_ready();
  return evidence.has_value() && evidence.value() && evidence.value()->errors == 0 &&
         evidence.value()->files_checked != 0;
}

}  // namespace

FleetControlOptions FleetControlOptions::installed(UpdateActions* updates) {
  FleetControlOptions options;
  options.updates = updates;
  options.updater_socket = updater_socket_path();
  return options;
}

Result<void> FleetControl::process_fleet_control(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker) {
  VQX_TRY(const auto store, env_.open_secret_store());
  // Nothing is fetched before the repository key has been accepted.
  if (store->repository_secret().has_error()) return ok();
  VQX_TRY(ServiceSession session, open_session(env_, paths));
  VQX_TRY(const ControlEvent event,
          poll_control_message(session.client, session.config, *store, paths.state_directory.managed_policy_file(),
                               0, env_.clock()));
  if (event.kind == ControlEvent::Kind::Refused && event.command && event.refusal) {
    return answer_refused(paths, worker, session.client, session.config, *store, *event.command, *event.refusal);
  }
  if (event.kind != ControlEvent::Kind::Command || !event.command) return ok();
  return answer(paths, worker, session.client, session.config, *store, *event.command);
}

FleetResult FleetControl::result_for(const daemon::DaemonPaths& paths, const daemon::WorkerSlot& worker,
                                     const AgentConfig& config, const PendingFleetCommand& pending,
                                     const AgentRuntimeStatus& status) const {
  const AgentSettings settings = settings_or_default(paths.state_directory);
  FleetResult result =
      agent_fleet_result({config, settings, status, options_.updater_socket, env_.clock().wall_now()});
  result.command_id = pending.command.command_id;
  result.target_device_id = pending.sender.device_id;
  result.action = pending.command.action;
  result.active_backup = worker.child.has_value() || status.active;
  return result;
}

Result<void> FleetControl::answer_refused(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker,
                                          ControlClient& client, const AgentConfig& config, SecretStore& store,
                                          const PendingFleetCommand& pending, const AgentError& refusal) {
  FleetResult result = result_for(paths, worker, config, pending, paths.state_directory.status_or_default());
  record_fleet_failure(result, refusal.display());
  result.completed_at = format_rfc3339(env_.clock().wall_now());
  VQX_RETURN_IF_ERROR(send_fleet_result(client, config, store, pending, result, env_.clock()));
  return refusal;
}

Result<void> FleetControl::answer(const daemon::DaemonPaths& paths, daemon::WorkerSlot& worker, ControlClient& client,
                                  const AgentConfig& config, SecretStore& store, const PendingFleetCommand& pending) {
  // A command presented again (its result or acknowledgement was lost) gets
  // its first answer once more; it is never executed twice.
  if (auto first = executed_command_result(paths.state_directory, pending, env_.clock().wall_now())) {
    return send_fleet_result(client, config, store, pending, *first, env_.clock());
  }
  const AgentSettings settings = settings_or_default(paths.state_directory);
  const AgentRuntimeStatus status = paths.state_directory.status_or_default();
  FleetResult result = result_for(paths, worker, config, pending, status);

  ExecutionContext context{.pending = pending,
                           .worker = worker,
                           .status_active = status.active,
                           .paths = paths,
                           .settings = settings,
                           .client = &client,
                           .store = store,
                           .env = env_,
                           .updates = options_.updates,
                           .roots = options_.roots,
                           .now = env_.clock().wall_now()};
  auto executed = execute_fleet_command(context, result);
  if (executed.has_value()) {
    result.message = bounded_fleet_message(executed.value());
  } else {
    record_fleet_failure(result, executed.error().display());
  }
  result.completed_at = format_rfc3339(env_.clock().wall_now());
  const auto remembered =
      remember_executed_command(paths.state_directory, pending, result, env_.clock().wall_now());
  if (remembered.has_error()) {
    err_ << "VQX Agent Fleet command record: " << remembered.error().display() << '\n' << std::flush;
  }

  const auto sent = send_fleet_result(client, config, store, pending, result, env_.clock());
  const std::string& action = pending.command.action;
  if (sent.has_error()) {
    if (action != kActionInstallUpdate) return sent.error();
    err_ << "VQX Agent Fleet update result: " << sent.error().display() << '\n' << std::flush;
    return ok();
  }
  if (action == kActionStartBackup && result.status == kFleetStatusAccepted) retained_ = pending;
  if (action == kActionStopBackup && result.status == kFleetStatusCompleted) retained_.reset();
  return ok();
}

Result<void> FleetControl::worker_ended(const daemon::DaemonPaths& paths, int exit_status) {
  if (!retained_) return ok();
  // Moving out of an optional leaves it engaged, so the reset that follows is needed; without it
  // the next worker's end would answer with a moved-from command.
  const PendingFleetCommand retained = std::move(*retained_);
  retained_.reset();  // dropped whatever happens to its final result
  return send_final_result(paths, retained, exit_status);
}

Result<void> FleetControl::send_final_result(const daemon::DaemonPaths& paths, const PendingFleetCommand& retained,
                                             int exit_status) {
  VQX_TRY(ServiceSession session, open_session(env_, paths));
  const AgentSettings settings = settings_or_default(paths.state_directory);
  const AgentRuntimeStatus status = paths.state_directory.status_or_default();
  const bool succeeded = backup_succeeded(exit_status, status);

  FleetResult result =
      agent_fleet_result({session.config, settings, status, options_.updater_socket, env_.clock().wall_now()});
  result.command_id = retained.command.command_id;
  result.target_device_id = retained.sender.device_id;
  result.action = std::string(kActionStartBackup);
  result.active_backup = false;
  result.status = std::string(succeeded ? kFleetStatusCompleted : kFleetStatusFailed);
  if (!succeeded)
    result.message = std::string(kBackupFailed);
  else
    result.message = std::string(evidence_verified(paths.state_directory) ? kBackupRecoveryReady : kBackupEmpty);

  VQX_TRY(const auto store, env_.open_secret_store());
  return send_fleet_result(session.client, session.config, *store, retained, result, env_.clock());
}

}  // namespace vqx::fleet
