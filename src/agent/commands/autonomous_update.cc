// autonomous-update: download and verify the newer release, then hand it to
// the privileged updater.
#include "agent/commands/commands.h"
#include "agent/update/privileged_install.h"

namespace vqx::cli {

Result<void> autonomous_update_command(CommandContext& context) {
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(const std::string installed, update::request_privileged_install(context.env, trust));
  context.out << installed << "\n";
  return ok();
}

}  // namespace vqx::cli
