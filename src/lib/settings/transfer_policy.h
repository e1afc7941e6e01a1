// TransferPolicy: the user's network rules for transfers ("transfer-policy.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/result.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kTransferPolicySchema = "vqx.agent-transfer-policy.v1";
inline constexpr std::size_t kTransferPolicyLimit = 32768;
// 1048576 KiB per second is 1 GiB per second. Managed policies are held to the same bound.
inline constexpr std::uint32_t kMaxBandwidthKibPerSecond = 1048576;

// A managed policy can override the bandwidth limit and allow_metered_network; apply leaves the
// other members as the user set them.
struct TransferPolicy {
  std::string schema{kTransferPolicySchema};
  bool paused = false;
  std::uint32_t bandwidth_limit_kib_per_second = 0;
  bool current_network_metered = false;
  bool allow_metered_network = false;
  // Absent means no preference; a present value must pass valid_device_id.
  std::optional<std::string> preferred_target_device_id;
  // The default of 3 lies within the accepted range of 1 to 10.
  std::uint8_t retry_attempts = 3;

  Result<void> validate() const;
  static std::optional<TransferPolicy> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const TransferPolicy&, const TransferPolicy&) = default;
};

// Gives the defaults when the file is absent, and an error when it is malformed or invalid.
Result<TransferPolicy> load_transfer_policy(const std::filesystem::path& path);
Result<void> save_transfer_policy(const std::filesystem::path& path, const TransferPolicy& policy);

}  // namespace vqx
