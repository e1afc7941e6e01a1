// DirectoryPayload: the service's signed statement of its origins, protocols
// and signing key, read before the agent trusts the service with anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/utc_time.h"
#include "protocol/trust_pin.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kDirectorySchema = "vqx.service-directory.v1";

inline constexpr std::string_view kDirectoryIssueTimeInvalid = "VQX service directory has an invalid issue time";
inline constexpr std::string_view kDirectoryExpiryInvalid = "VQX service directory has an invalid expiry";
inline constexpr std::string_view kDirectoryViolatesContract = "VQX service directory violates the trusted contract";

struct DirectoryPayload {
  std::string schema;
  std::vector<std::string> protocol_versions;
  std::string issued_at;
  std::string expires_at;
  std::string website;
  std::string api;
  std::string rendezvous;
  std::string service_key_id;
  std::string service_public_key;
  bool enrollment = false;
  bool rendezvous_queue = false;
  bool relay = false;  // whether the relay accepts backups; only sending needs it
  bool update_publication = false;

  static std::optional<DirectoryPayload> from_json(const JsonValue& document);

  friend bool operator==(const DirectoryPayload&, const DirectoryPayload&) = default;
};

Result<void> validate_directory(const DirectoryPayload& payload, const TrustPin& pin, std::string_view api_origin,
                                std::string_view connect_origin, UtcTime now);

// The origin with every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view origin);

}  // namespace vqx
