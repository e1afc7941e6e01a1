/*
 * Loads the repository secret from the store and, when the store cannot give it, obtains it
 * through the control client. That path runs in a fixed order: configuration, connection,
 * directory and compatibility checks, announcement, then the wait for the key. The first step that
 * fails ends it with its error.
 */
#include "backup/repository_ready.h"

#include "client/control_client.h"
#include "client/rendezvous.h"
#include "config/agent_config.h"
#include "config/service_session.h"
#include "config/state_directory.h"
#include "settings/effective_policies.h"
#include "platform/system_layout.h"

namespace vqx::backup {

Result<RepositorySecret> load_repository_secret(SecretStore& store) {
  VQX_TRY(const SecretBytes secret, store.repository_secret());
  // The fixed-size span below needs exactly kSize bytes; building it from a shorter secret would
  // read past the end.
  if (secret.size() != RepositorySecret::kSize) return AgentError::identity(kInvalidRepositoryKeyLength);
  return RepositorySecret(std::span<const std::uint8_t, RepositorySecret::kSize>(secret.data(), RepositorySecret::kSize));
}

Result<void> ensure_repository_ready(const std::filesystem::path& state_directory,
                                     const std::filesystem::path& trust_file, SecretStore& store) {
  // Any error from the store leads on to the request, not only a missing key.
  if (store.repository_secret().has_value()) return ok();

  VQX_TRY(const AgentConfig config, AgentConfig::load(state_directory / kConfigFileName));
  VQX_TRY(ControlClient client, open_enrolled_client(config, trust_file));
  VQX_RETURN_IF_ERROR(client.directory());
  VQX_RETURN_IF_ERROR(client.compatibility());

  VQX_TRY(const EffectivePolicies policies, effective_agent_policies(state_directory));
  VQX_RETURN_IF_ERROR(client.announce_with_progress(config.device_id, store, policies.settings.interval_minutes, std::nullopt,
                                                    std::nullopt));
  VQX_TRY(const bool accepted, client.accept_repository_key(config.identity(), store, kRendezvousWaitMaxSeconds));
  if (!accepted) return AgentError::identity(platform_text(kTargetNotFinishedAuthorizing));
  // Reads the key back, so success means that the store really returns it and not just that the
  // client accepted one.
  VQX_RETURN_IF_ERROR(store.repository_secret());
  return ok();
}

}  // namespace vqx::backup
