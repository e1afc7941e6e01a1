// ManagedPolicy: overrides pushed by an authorized target through fleet
// management ("managed-policy.json"). Applied to copies of the local settings;
// never saved into them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "settings/agent_settings.h"
#include "settings/transfer_policy.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kManagedPolicySchema = "vqx.agent-managed-policy.v1";
inline constexpr std::size_t kManagedPolicyLimit = 32768;

struct ManagedPolicy {
  std::string schema{kManagedPolicySchema};
  std::string repository_id;
  std::string revision;
  std::string issued_at;
  std::optional<bool> automatic_backups_enabled;
  std::optional<std::uint32_t> interval_minutes;
  std::vector<std::string> exclusions;
  std::optional<std::uint32_t> bandwidth_limit_kib_per_second;
  std::optional<bool> allow_metered_network;

  Result<void> validate() const;
  static std::optional<ManagedPolicy> from_json(const JsonValue& document);
  std::string to_json() const;

  // Replaces the settings' and transfer policy's values with the present overrides.
  void apply(AgentSettings& settings, TransferPolicy& policy) const;

  friend bool operator==(const ManagedPolicy&, const ManagedPolicy&) = default;
};

Result<std::optional<ManagedPolicy>> load_managed_policy(const std::filesystem::path& path);
Result<void> save_managed_policy(const std::filesystem::path& path, const ManagedPolicy& policy);

}  // namespace vqx
