// The peers of an agent's repository as the service lists them, and
// TargetPeer, the agent's view of one authorized target after its credential,
// keys, version and presence were checked. A peer that does not pass refuses
// the whole list: a service that names a foreign device here is not trusted
// with the rest of it either.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/utc_time.h"
#include "protocol/compatibility_payload.h"
#include "protocol/device_credential.h"
#include "protocol/presence.h"
#include "protocol/signed_envelope.h"
#include "protocol/trust_pin.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kTargetVersionPrefix = "vqx-target-version-";
inline constexpr std::string_view kPagedInventoryCapability = "paged-commit-inventory-v1";
inline constexpr std::string_view kSegmentedManifestCapability = "segmented-manifest-v1";

inline constexpr std::string_view kPeerExpiryInvalid = "An VQX peer credential has an invalid expiry";
inline constexpr std::string_view kPeerExceedsAuthority = "An VQX peer credential exceeds repository authority";
inline constexpr std::string_view kTargetVersionIncompatible =
    "The enrolled VQX target version is not compatible with this agent";

struct Peer {
  SignedEnvelope credential;
  std::optional<Presence> presence;  // null on the wire when absent

  static std::optional<Peer> from_json(const JsonValue& document);
  void write_json(JsonWriter& writer) const;
};

struct PeersResponse {
  std::vector<Peer> peers;

  static std::optional<PeersResponse> from_json(const JsonValue& document);
  std::string to_json() const;
};

struct TargetPeer {
  DeviceCredential credential;
  std::optional<Presence> presence;
  std::optional<std::string> version;
  bool ready = false;
  bool supports_paged_inventory = false;
  bool supports_segmented_manifest = false;
};

// Checks one listed peer for an agent of `tenant_id` / `repository_id`.
// `policy` is the verified compatibility policy, or nothing when the service
// publishes none (the target-version check is then skipped).
Result<TargetPeer> evaluate_target_peer(const Peer& peer, const TrustPin& pin, std::string_view tenant_id,
                                        std::string_view repository_id,
                                        const std::optional<CompatibilityPayload>& policy, UtcTime now);

}  // namespace vqx
