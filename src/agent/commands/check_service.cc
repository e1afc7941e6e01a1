// check-service: is the public service reachable and compatible with this agent?
#include "agent/commands/commands.h"
#include "agent/daemon/connection_observation.h"

namespace vqx::cli {

Result<void> check_service_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(const std::string compatibility, daemon::observe_public_service(context.env, state, trust));
  context.out << "VQX service is reachable; compatibility " << compatibility << ".\n";
  return ok();
}

}  // namespace vqx::cli
