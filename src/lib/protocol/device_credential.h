// DeviceCredential: the service's signed statement that binds a device id to
// its tenant, repository, role, platform and two public keys. Agents and
// targets carry the same form; whoever receives one checks it against the
// trust pin and its own enrollment before believing any of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/utc_time.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kDeviceCredentialSchema = "vqx.device-credential.v1";
inline constexpr std::string_view kRoleAgent = "agent";
inline constexpr std::string_view kRoleTarget = "target";

struct DeviceCredential {
  std::string schema;
  std::string issued_at;
  std::string expires_at;
  std::string device_id;
  std::string tenant_id;
  std::string repository_id;
  std::string role;
  std::string platform;
  std::string signing_public_key;
  std::string encryption_public_key;

  static std::optional<DeviceCredential> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const DeviceCredential&, const DeviceCredential&) = default;
};

// A current target of this tenant and repository: role "target", the same
// tenant and repository, and `now` strictly before its expiry. The schema is
// the caller's to check where its rule names it.
bool is_current_target(const DeviceCredential& credential, std::string_view tenant_id, std::string_view repository_id,
                       UtcTime expires_at, UtcTime now);

}  // namespace vqx
