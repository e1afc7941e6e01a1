// fleet-update-launcher: starts the update worker and returns at once, so the
// worker is no child of the daemon that accepted the update and outlives it.
#include "agent/commands/commands.h"
#include "os/child_process.h"

namespace vqx::cli {

Result<void> fleet_update_launcher_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.required_path("--state"));
  VQX_TRY(const auto trust, context.options.required_path("--trust"));
  VQX_TRY(const auto program, current_executable_path());
  VQX_TRY(ChildProcess worker, spawn_with_null_streams(program, {"fleet-update-worker", "--state", state.string(),
                                                                 "--trust", trust.string()}));
  (void)worker;  // not waited for: the handle leaves it running
  return ok();
}

}  // namespace vqx::cli
