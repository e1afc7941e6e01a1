/*
 * Reads and writes the service's peer list, and turns one listed peer into a checked TargetPeer.
 * Parsing settles shape only: a parsed Peer still holds its credential as an unverified envelope.
 * evaluate_target_peer opens that envelope with the pin and checks expiry, authority and both keys
 * before it looks at presence, which arrives beside the envelope and not inside it. Presence then
 * supplies the version, the readiness and the capability flags.
 */
#include "protocol/target_peer.h"

#include <array>

#include "protocol/rendezvous_ciphertext.h"
#include "protocol/version.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

constexpr std::array<std::string_view, 3> kReadyCapabilities = {"relay-receive-v1", "atomic-commit-v1",
                                                                "repository-key-provision-v1"};

// The first capability with the prefix wins: "vqx-target-version-0.4.12" gives "0.4.12". The rest
// is not parsed here, so a bare prefix gives an empty version, which a policy check then refuses.
std::optional<std::string> announced_version(const std::optional<Presence>& presence) {
  if (!presence) return std::nullopt;
  for (const auto& capability : presence->capabilities) {
    if (capability.starts_with(kTargetVersionPrefix)) return capability.substr(kTargetVersionPrefix.size());
  }
  return std::nullopt;
}

// An expiry that does not parse, or that equals `now`, counts as not ready.
bool is_ready(const std::optional<Presence>& presence, UtcTime now) {
  if (!presence) return false;
  const auto expires_at = parse_rfc3339(presence->expires_at);
  if (!expires_at || !(now < *expires_at)) return false;
  for (const auto word : kReadyCapabilities) {
    if (!presence->has_capability(word)) return false;
  }
  return true;
}

}  // namespace

std::optional<Peer> Peer::from_json(const JsonValue& document) {
  Peer peer;
  JsonObjectReader r(document);
  const JsonValue* credential = r.member("credential", true);
  auto envelope = credential ? SignedEnvelope::from_json(*credential) : std::nullopt;
  if (envelope) peer.credential = std::move(*envelope);
  else r.fail();
  const JsonValue* presence = r.member("presence", true);
  // A null presence is a valid peer without one, while a malformed object fails the peer, so bad
  // data is not taken for absence.
  if (presence != nullptr && !presence->is_null()) {
    peer.presence = Presence::from_json(*presence);
    if (!peer.presence) r.fail();
  }
  if (!r.finish()) return std::nullopt;
  return peer;
}

void Peer::write_json(JsonWriter& w) const {
  w.begin_object().key("credential");
  credential.write_json(w);
  w.key("presence");
  if (presence) presence->write_json(w);
  else w.null();
  w.end_object();
}

std::optional<PeersResponse> PeersResponse::from_json(const JsonValue& document) {
  PeersResponse response;
  JsonObjectReader r(document);
  const JsonValue* peers = r.member("peers", true);
  const JsonArray* items = peers ? peers->as_array() : nullptr;
  if (items == nullptr) r.fail();
  else {
    for (const JsonValue& item : *items) {
      auto peer = Peer::from_json(item);
      // One malformed peer refuses the whole list, including the peers already read.
      if (!peer) return std::nullopt;
      response.peers.push_back(std::move(*peer));
    }
  }
  if (!r.finish()) return std::nullopt;
  return response;
}

std::string PeersResponse::to_json() const {
  JsonWriter w;
  w.begin_object().key("peers").begin_array();
  for (const auto& peer : peers) peer.write_json(w);
  w.end_array().end_object();
  return w.take();
}

Result<TargetPeer> evaluate_target_peer(const Peer& peer, const TrustPin& pin, std::string_view tenant_id,
                                        std::string_view repository_id,
                                        const std::optional<CompatibilityPayload>& policy, UtcTime now) {
  VQX_TRY(DeviceCredential credential, verify_envelope<DeviceCredential>(peer.credential, pin));
  const auto expires_at = parse_rfc3339(credential.expires_at);
  if (!expires_at) return AgentError::protocol(kPeerExpiryInvalid);
  if (credential.schema != kDeviceCredentialSchema ||
      !is_current_target(credential, tenant_id, repository_id, *expires_at, now)) {
    return AgentError::protocol(kPeerExceedsAuthority);
  }
  // The decoded keys are dropped; these two lines only refuse a credential whose keys cannot be
  // used.
  VQX_RETURN_IF_ERROR(decode_verifying_key(credential.signing_public_key));
  VQX_RETURN_IF_ERROR(decode_x25519_public(credential.encryption_public_key));

  TargetPeer target;
  target.version = announced_version(peer.presence);
  // The range check needs both an announced version and a policy. A target that announces none
  // passes with `version` left empty.
  if (target.version && policy && !version_is_compatible(*target.version, policy->products.target)) {
    return AgentError::protocol(kTargetVersionIncompatible);
  }
  // Not being ready is a state, not an error.
  target.ready = is_ready(peer.presence, now);
  // The capability flags ignore the presence expiry, so they can be true while `ready` is false.
  target.supports_paged_inventory = peer.presence && peer.presence->has_capability(kPagedInventoryCapability);
  target.supports_segmented_manifest = peer.presence && peer.presence->has_capability(kSegmentedManifestCapability);
  target.credential = std::move(credential);
  target.presence = peer.presence;
  return target;
}

}  // namespace vqx
