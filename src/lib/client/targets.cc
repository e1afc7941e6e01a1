// ControlClient::targets and the choice of a transfer's target.
#include "client/targets.h"

#include <algorithm>

#include "client/control_client.h"
#include "client/response_admission.h"
#include "os/utc_time.h"

namespace vqx {

Result<std::vector<TargetPeer>> ControlClient::targets(const DeviceIdentity& device, SecretStore& store) {
  VQX_TRY(SecretBytes seed, store.signing_seed());
  VQX_TRY(const Ed25519SigningKey key, signing_key(std::move(seed)));
  VQX_TRY(const std::optional<CompatibilityPayload> policy, compatibility());
  // Hands out copies of the seed held in key, so signing needs no second read of the store. It
  // refers to the local key and must not outlive this call.
  const SigningSeedReader read_seed = [&key] { return Result<SecretBytes>(SecretBytes::copy_of(key.seed().span())); };
  VQX_TRY(const JsonValue document, signed_json(ServiceOrigin::Api, "/v1/peers", "{}", device.device_id, read_seed));
  auto response = PeersResponse::from_json(document);
  if (!response) return AgentError::protocol(kResponseInvalid);

  // One clock reading, so that all peers are judged at the same moment.
  const UtcTime now = clock_->wall_now();
  std::vector<TargetPeer> targets;
  targets.reserve(response->peers.size());
  for (const Peer& peer : response->peers) {
    // An error for one peer fails the whole call; no shortened list is returned.
    VQX_TRY(TargetPeer target,
            evaluate_target_peer(peer, pin_, device.tenant_id, device.repository_id, policy, now));
    targets.push_back(std::move(target));
  }
  return targets;
}

Result<TargetPeer> select_target(const std::vector<TargetPeer>& targets, const std::optional<std::string>& requested,
                                 const std::optional<std::string>& preferred) {
  // A requested id hides the preferred one even when it is not listed: with "b" requested, "a"
  // preferred and only "a" listed, the result is an error, not "a".
  const std::optional<std::string>& named = requested ? requested : preferred;
  if (named) {
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [&](const TargetPeer& t) { return t.credential.device_id == *named; });
    if (found == targets.end()) return AgentError::protocol(kSelectedTargetNotAuthorized);
    return *found;
  }
  // With no name given, the list must hold exactly one target; with two or more, the first is not
  // taken by default.
  if (targets.empty()) return AgentError::protocol(kNoActiveTarget);
  if (targets.size() > 1) return AgentError::protocol(kSeveralTargets);
  return targets.front();
}

}  // namespace vqx
