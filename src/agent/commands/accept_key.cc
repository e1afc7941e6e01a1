// accept-key: ask once for a repository-key offer from the authorized target
// and keep the secret in the secret store.
#include "agent/commands/commands.h"
#include "client/control_client.h"
#include "client/rendezvous.h"
#include "keychain/item_secret_store.h"
#include "product/system_layout.h"
#include "state/service_session.h"

namespace vqx::cli {

Result<void> accept_key_command(CommandContext& context) {
  VQX_TRY(const auto state, context.options.state_directory());
  // A state directory without an enrollment is refused before the --trust
  // option is even looked at, as it always was.
  VQX_RETURN_IF_ERROR(state.load_config());
  VQX_TRY(const auto trust, context.options.trust_file());
  VQX_TRY(ServiceSession session, ServiceSession::open(context.env, state, trust));
  const AgentConfig& config = session.config;
  ControlClient& client = session.client;
  VQX_RETURN_IF_ERROR(client.directory());
  VQX_RETURN_IF_ERROR(client.compatibility());
  VQX_TRY(const auto store, context.env.open_secret_store());
  VQX_TRY(const bool accepted, client.accept_repository_key(config.identity(), *store, kRendezvousWaitMaxSeconds));

  if (accepted) {
    context.out << platform_text("VQX repository key accepted from the authorized target and protected by {secret-store}.\n");
  } else {
    context.out << "No repository-key offer is waiting yet. The background agent will keep checking.\n";
  }
  return ok();
}

}  // namespace vqx::cli
