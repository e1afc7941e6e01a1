// fleet-update-worker: drives the installation of an accepted fleet update
// and records how it ended. It prints nothing; the daemon reports.
#include "agent/commands/commands.h"
#include "agent/fleet/fleet_update.h"
#include "os/this_process.h"
#include "product/user_state_directory.h"

namespace vqx::cli {

Result<void> fleet_update_worker_command(CommandContext& context) {
  VQX_TRY(const auto default_state, default_state_directory());
  VQX_TRY(const auto given_state, context.options.path("--state"));
  VQX_TRY(const auto trust, context.options.trust_file());
  // Its own session: a signal to the daemon's process group does not end the installation.
  start_own_session();
  return fleet::run_fleet_update_worker(given_state.value_or(default_state), trust,
                                       fleet::default_fleet_installer(context.env), context.env.clock());
}

}  // namespace vqx::cli
