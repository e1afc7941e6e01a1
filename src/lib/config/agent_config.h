// AgentConfig: the enrollment record in "config.json". Its presence in the
// state directory is what "enrolled" means. It holds public keys only; the
// private halves live in the secret store.
#pragma once

#include <filesystem>
#include <string>

#include "client/device_identity.h"
#include "error/result.h"

namespace vqx {

inline constexpr std::string_view kAgentConfigSchema = "vqx.agent-config.v1";

struct AgentConfig {
  std::string schema{kAgentConfigSchema};
  std::string device_id;
  std::string tenant_id;
  std::string repository_id;
  std::string role{"agent"};
  std::string signing_public_key;
  std::string encryption_public_key;
  std::string api_origin;
  std::string connect_origin;
  std::string service_key_id;
  std::string enrolled_at;

  Result<void> validate() const;
  // The ids and key the service client speaks for.
  DeviceIdentity identity() const {
    return DeviceIdentity{device_id, tenant_id, repository_id, encryption_public_key};
  }
  // Pretty-printed document without the final line feed.
  std::string to_json() const;

  static Result<AgentConfig> load(const std::filesystem::path& path);
  static Result<void> save_atomic(const std::filesystem::path& path, const AgentConfig& config);

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// A device identifier: 24 to 96 bytes, "dev_" prefix, ASCII letters, digits, "_" and "-".
bool valid_device_id(std::string_view id);

}  // namespace vqx
