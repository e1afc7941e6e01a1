// run: the daemon. It returns only for a start-up failure, or with success
// when an agent update asks for a restart. It installs no signal handlers:
// whatever ends the process ends the daemon, and a worker it started goes on
// under the backup lock, where the next daemon finds it.
#include <iostream>

#include "commands/commands.h"
#include "daemon/daemon_loop.h"
#include "fleet/fleet_control.h"
#include "fleet/fleet_update_steps.h"
#include "fleet/release_update_actions.h"

namespace vqx::cli {

Result<void> daemon_command(CommandContext& context) {
  VQX_TRY(auto state, context.options.state_directory());
  VQX_TRY(auto trust, context.options.trust_file());
  fleet::ReleaseUpdateActions releases;
  fleet::FleetControl fleet(fleet::FleetControlServices::real(&releases), std::cerr);
  fleet::FleetUpdateSteps update(fleet::FleetUpdateServices::real());
  daemon::DaemonLoop loop({std::move(state), std::move(trust)}, system_clock(), fleet, update,
                          daemon::DaemonServices::real(), std::cerr);
  loop.run();
  return ok();
}

}  // namespace vqx::cli
