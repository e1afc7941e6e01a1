// status: a short text report for a person at a terminal. Reads only.
#include "agent/commands/commands.h"
#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "product/system_layout.h"

namespace vqx::cli {

Result<void> status_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.state_directory());
  VQX_TRY(const AgentConfig config, state.load_config());
  VQX_TRY(auto store, context.env.open_secret_store());
  {
    // Both device secrets must be readable; the copies are wiped as they go out of scope.
    VQX_TRY(const SecretBytes signing, store->signing_seed());
    VQX_TRY(const SecretBytes encryption, store->encryption_secret());
  }
  context.out << platform_text("VQX Agent is enrolled and its private material is available from {secret-store}.\n")
              << "Device: " << config.device_id << "\n"
              << "Repository: " << config.repository_id << "\n";
  const bool key_ready = store->repository_secret().has_value();
  context.out << (key_ready ? "Repository key: ready\n" : "Repository key: awaiting authorized target provisioning\n");
  return ok();
}

}  // namespace vqx::cli
