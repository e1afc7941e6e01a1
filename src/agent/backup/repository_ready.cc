/*
 * Makes the repository key available before a backup. When the store yields it, no session is
 * opened; otherwise a service session is opened, directory and compatibility are checked, the
 * device is announced, and the key is awaited from the target. The first failing step ends the
 * sequence with its error.
 */
#include "agent/backup/repository_ready.h"

#include "client/control_client.h"
#include "client/rendezvous.h"
#include "product/system_layout.h"
#include "state/service_session.h"

namespace vqx::backup {

Result<RepositorySecret> load_repository_secret(SecretStore& store) {
  VQX_TRY(const SecretBytes secret, store.repository_secret());
  // The length must be checked first: building a fixed-extent span from a different size is
  // undefined behaviour.
  if (secret.size() != RepositorySecret::kSize) return AgentError::identity(kInvalidRepositoryKeyLength);
  return RepositorySecret(std::span<const std::uint8_t, RepositorySecret::kSize>(secret.data(), RepositorySecret::kSize));
}

Result<void> ensure_repository_ready(Env& env, const StateDirectory& state, const std::filesystem::path& trust_file,
                                     SecretStore& store) {
  // Any failed read leads to the request below, not only a missing key.
  if (store.repository_secret().has_value()) return ok();

  VQX_TRY(ServiceSession session, ServiceSession::open(env, state, trust_file));
  const AgentConfig& config = session.config;
  ControlClient& client = session.client;
  VQX_RETURN_IF_ERROR(client.directory());
  VQX_RETURN_IF_ERROR(client.compatibility());

  VQX_TRY(const EffectivePolicies policies, state.load_effective_policies());
  VQX_RETURN_IF_ERROR(client.announce_with_progress(config.device_id, store, policies.settings.interval_minutes, std::nullopt,
                                                    std::nullopt));
  VQX_TRY(const bool accepted, client.accept_repository_key(config.identity(), store, kRendezvousWaitMaxSeconds));
  if (!accepted) return AgentError::identity(platform_text(kTargetNotFinishedAuthorizing));
  // Reads the key back, so success rests on the store yielding it and not just on the client's
  // answer.
  VQX_RETURN_IF_ERROR(store.repository_secret());
  return ok();
}

}  // namespace vqx::backup
