#include "agent/fleet/fleet_update.h"
#include "agent/update/privileged_install.h"

namespace vqx::fleet {

FleetInstaller default_fleet_installer(Env& env) {
  return [&env](const std::filesystem::path& trust_file) -> Result<void> {
    VQX_TRY(const std::string handed_over, update::request_privileged_install(env, trust_file));
    (void)handed_over;  // the daemon reports the outcome; the worker prints nothing
    return ok();
  };
}

Result<void> run_fleet_update_worker(const StateDirectory& state, const std::filesystem::path& trust_file, const FleetInstaller& install,
                                     Clock& clock) {
  VQX_TRY(auto loaded, load_pending_update(state));
  if (!loaded) return AgentError::invalid_input(kUpdateStateUnavailable);
  PendingFleetUpdate update = std::move(*loaded);
  if (update.phase != kPhaseAccepted) return AgentError::invalid_input(kUpdateWorkerBusy);
  update.phase = std::string(kPhaseInstalling);
  update.updated_at = format_rfc3339(clock.wall_now());
  VQX_RETURN_IF_ERROR(save_pending_update(state, update));

  const auto installed = install(trust_file);
  if (installed.has_value()) {
    update.phase = std::string(kPhaseInstalled);
    update.error.reset();
  } else {
    update.phase = std::string(kPhaseFailed);
    update.error = update_failure_text(installed.error().display());
  }
  update.updated_at = format_rfc3339(clock.wall_now());
  // A failed installation that is recorded is a successful worker run.
  return save_pending_update(state, update);
}

}  // namespace vqx::fleet
