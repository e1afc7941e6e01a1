// run-once: one connection check of an enrolled Mac, as the daemon makes it.
#include "agent/commands/commands.h"
#include "agent/daemon/connection_observation.h"

namespace vqx::cli {

Result<void> run_once_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(const auto observed, daemon::observe_connection(context.env, state, trust));
  context.out << "VQX Agent is online; " << observed.ready_targets << " authorized target(s) discovered; compatibility "
              << observed.compatibility << ".\n";
  return ok();
}

}  // namespace vqx::cli
