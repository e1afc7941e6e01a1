#include "agent/fleet/fleet_update_steps.h"

#include <algorithm>

#include "agent/fleet/fleet_report.h"
#include "agent/fleet/fleet_update.h"
#include "agent/fleet/pending_fleet_update.h"
#include "config/agent_config.h"
#include "product/build_config.h"
#include "product/system_layout.h"
#include "settings/runtime_status.h"
#include "state/service_session.h"

namespace vqx::fleet {
namespace {

using daemon::StepOutcome;
using Kind = PendingUpdateDecision::Kind;

struct LoadedUpdate {
  PendingFleetUpdate update;
  AgentConfig config;
};

// The pending update of this enrollment, if any.
Result<std::optional<LoadedUpdate>> load_for_enrollment(const StateDirectory& state) {
  VQX_TRY(auto update, load_pending_update(state));
  if (!update) return std::optional<LoadedUpdate>();
  VQX_TRY(AgentConfig config, state.load_config());
  if (update->repository_id != config.repository_id) return AgentError::invalid_input(kUpdateExceedsEnrollment);
  return std::optional<LoadedUpdate>(LoadedUpdate{std::move(*update), std::move(config)});
}

// The installed program is the new one; this process is not: the daemon
// ends so that the service manager starts the new program.
Result<StepOutcome> request_restart(const StateDirectory& state, PendingFleetUpdate update, UtcTime now) {
  update.phase = std::string(kPhaseRestartRequested);
  update.updated_at = format_rfc3339(now);
  VQX_RETURN_IF_ERROR(save_pending_update(state, update));
  return StepOutcome::RestartRequested;
}

}  // namespace

FleetUpdateOptions FleetUpdateOptions::installed() {
  return FleetUpdateOptions{.updater_socket = updater_socket_path(),
                            .engine_version = std::string(build::kAgentVersion)};
}

Result<StepOutcome> FleetUpdateSteps::local_update_restart(const daemon::DaemonPaths& paths) {
  VQX_TRY(auto loaded, load_for_enrollment(paths.state_directory));
  if (!loaded) return StepOutcome::Continue;
  const UtcTime now = env_.clock().wall_now();
  if (pending_update_decision(loaded->update, now, options_.engine_version).kind != Kind::RestartRequired) {
    return StepOutcome::Continue;
  }
  return request_restart(paths.state_directory, std::move(loaded->update), now);
}

Result<StepOutcome> FleetUpdateSteps::update_report(const daemon::DaemonPaths& paths) {
  const auto& state = paths.state_directory;
  VQX_TRY(auto loaded, load_for_enrollment(state));
  if (!loaded) return StepOutcome::Continue;
  PendingFleetUpdate& update = loaded->update;
  const UtcTime now = env_.clock().wall_now();
  const auto decision = pending_update_decision(update, now, options_.engine_version);
  if (decision.kind == Kind::InProgress) return StepOutcome::Continue;
  if (decision.kind == Kind::RestartRequired) return request_restart(state, std::move(update), now);

  const bool completed = decision.kind == Kind::Completed;
  std::string message;
  if (completed) {
    message = "Agent update " + update.expected_version +
              " completed after the restarted Agent verified its running version.";
  } else {
    message = update_failure_text(decision.failure);
    if (update.phase != kPhaseFailed || update.error != message) {
      update.phase = std::string(kPhaseFailed);
      update.error = message;
      update.updated_at = format_rfc3339(now);
      VQX_RETURN_IF_ERROR(save_pending_update(state, update));
    }
  }

  VQX_TRY(ServiceSession session, ServiceSession::open(env_, state, paths.trust_file));
  ControlClient& client = session.client;
  VQX_TRY(const auto store, env_.open_secret_store());
  VQX_TRY(const auto targets, client.targets(session.config.identity(), *store));
  const auto target = std::find_if(targets.begin(), targets.end(), [&](const TargetPeer& peer) {
    return peer.credential.device_id == update.target_device_id;
  });
  if (target == targets.end()) return AgentError::protocol(kUpdateTargetGone);

  const AgentSettings settings = settings_or_default(state);
  const AgentRuntimeStatus status = state.status_or_default();
  FleetResult result = agent_fleet_result({session.config, settings, status, options_.updater_socket, now});
  result.command_id = update.command_id;
  result.target_device_id = update.target_device_id;
  result.action = std::string(kActionInstallUpdate);
  result.current_version = options_.engine_version;
  result.latest_version = update.expected_version;
  result.update_available = !completed;
  if (completed) {
    result.message = bounded_fleet_message(message);
    result.last_error.reset();
  } else {
    record_fleet_failure(result, message);
  }
  VQX_RETURN_IF_ERROR(send_fleet_result_to(client, session.config, *store, target->credential, result, env_.clock()));
  VQX_RETURN_IF_ERROR(remove_pending_update(state));
  return StepOutcome::Continue;
}

}  // namespace vqx::fleet
