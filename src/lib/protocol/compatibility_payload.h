// CompatibilityPayload: the service's signed statement of which protocols it
// speaks and which product versions it admits, and the checks the agent makes
// before it works with the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/utc_time.h"
#include "protocol/product_compatibility.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kCompatibilitySchema = "vqx.compatibility.v1";
inline constexpr std::string_view kControlProtocol = "vqx-control-v1";
inline constexpr std::string_view kRelayProtocol = "vqx-relay-v1";

inline constexpr std::string_view kCompatibilityIssueTimeInvalid = "VQX compatibility metadata has an invalid issue time";
inline constexpr std::string_view kCompatibilityExpiryInvalid = "VQX compatibility metadata has an invalid expiry";
inline constexpr std::string_view kCompatibilityUnknownProduct = "VQX compatibility metadata names an unknown product";
inline constexpr std::string_view kVersionNotCompatible =
    "This VQX Agent version is not compatible with the signed service policy";

struct CompatibilityProducts {
  ProductCompatibility agent;
  ProductCompatibility target;
  ProductCompatibility desktop;

  friend bool operator==(const CompatibilityProducts&, const CompatibilityProducts&) = default;
};

struct CompatibilityPayload {
  std::string schema;
  std::string service_version;
  std::string issued_at;
  std::string expires_at;
  std::vector<std::string> control_protocols;
  std::vector<std::string> relay_protocols;
  CompatibilityProducts products;

  static std::optional<CompatibilityPayload> from_json(const JsonValue& document);

  friend bool operator==(const CompatibilityPayload&, const CompatibilityPayload&) = default;
};

// Times, product name and every policy rule, in that order. `product` is
// "agent", "target" or "desktop".
Result<void> validate_compatibility_for_product(const CompatibilityPayload& payload, std::string_view product,
                                                std::string_view version, UtcTime now);

// A signed statement is believed from at most 60 seconds before its issue
// time and only within ten minutes of its expiry.
bool signed_window_holds(UtcTime issued_at, UtcTime expires_at, UtcTime now);

}  // namespace vqx
