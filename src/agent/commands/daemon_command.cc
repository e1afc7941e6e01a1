// run: the daemon. It returns only for a start-up failure, or with success
// when an agent update asks for a restart. It installs no signal handlers:
// whatever ends the process ends the daemon, and a worker it started goes on
// under the backup lock, where the next daemon finds it.
#include <iostream>

#include "agent/commands/commands.h"
#include "agent/daemon/daemon_loop.h"
#include "agent/fleet/fleet_control.h"
#include "agent/fleet/fleet_update_steps.h"
#include "agent/fleet/release_update_actions.h"

namespace vqx::cli {

Result<void> daemon_command(CommandContext& context) {
  VQX_TRY(auto state, context.options.state_directory());
  VQX_TRY(auto trust, context.options.trust_file());
  fleet::ReleaseUpdateActions releases(std::string(build::kAgentVersion), fleet::run_fleet_update_launcher,
                                       context.env.clock());
  fleet::FleetControl fleet(context.env, fleet::FleetControlOptions::installed(&releases), std::cerr);
  fleet::FleetUpdateSteps update(context.env, fleet::FleetUpdateOptions::installed());
  daemon::DaemonLoop loop({std::move(state), std::move(trust)}, context.env, fleet, update,
                          daemon::DaemonServices::real(context.env), std::cerr);
  loop.run();
  return ok();
}

}  // namespace vqx::cli
