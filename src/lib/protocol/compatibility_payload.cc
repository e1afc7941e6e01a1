#include "protocol/compatibility_payload.h"

#include <algorithm>

#include "protocol/version.h"
#include "text/json_object_reader.h"

namespace vqx {
namespace {

bool contains(const std::vector<std::string>& values, std::string_view wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

std::optional<CompatibilityProducts> products_from_json(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  CompatibilityProducts products;
  JsonObjectReader r(*value);
  // A failed read marks the reader and lets the next one run; finish() below gives the verdict for
  // all three ranges.
  const auto read = [&](std::string_view key, ProductCompatibility& out) {
    const JsonValue* member = r.member(key, true);
    auto range = member ? ProductCompatibility::from_json(*member) : std::nullopt;
    if (!range) return r.fail();
    out = std::move(*range);
  };
  read("agent", products.agent);
  read("target", products.target);
  read("desktop", products.desktop);
  if (!r.finish()) return std::nullopt;
  return products;
}

}  // namespace

std::optional<CompatibilityPayload> CompatibilityPayload::from_json(const JsonValue& document) {
  CompatibilityPayload p;
  JsonObjectReader r(document);
  r.required_string("schema", p.schema);
  r.required_string("serviceVersion", p.service_version);
  r.required_string("issuedAt", p.issued_at);
  r.required_string("expiresAt", p.expires_at);
  r.required_string_array("controlProtocols", p.control_protocols);
  r.required_string_array("relayProtocols", p.relay_protocols);
  auto products = products_from_json(r.member("products", true));
  // A missing or malformed "products" fails the outer reader too, so no payload leaves with
  // default ranges.
  if (!products) r.fail();
  else p.products = std::move(*products);
  if (!r.finish()) return std::nullopt;
  return p;
}

bool signed_window_holds(UtcTime issued_at, UtcTime expires_at, UtcTime now) {
  // With now at 12:00:00, the issue time may be as late as 12:01:00, and the expiry must be after
  // 12:00:00 and no later than 12:10:00.
  return issued_at <= plus_seconds(now, 60) && now < expires_at && expires_at <= plus_seconds(now, 600);
}

Result<void> validate_compatibility_for_product(const CompatibilityPayload& payload, std::string_view product,
                                                std::string_view version, UtcTime now) {
  // Both times are parsed first so that each has its own error and the window check gets real
  // instants.
  const auto issued_at = parse_rfc3339(payload.issued_at);
  if (!issued_at) return AgentError::protocol(kCompatibilityIssueTimeInvalid);
  const auto expires_at = parse_rfc3339(payload.expires_at);
  if (!expires_at) return AgentError::protocol(kCompatibilityExpiryInvalid);

  const ProductCompatibility* range = nullptr;
  if (product == "agent") range = &payload.products.agent;
  else if (product == "target") range = &payload.products.target;
  else if (product == "desktop") range = &payload.products.desktop;
  else return AgentError::protocol(kCompatibilityUnknownProduct);

  // The version is held against the chosen product's range, but the target and desktop ranges must
  // be valid whichever product asks. Every failure here gives the same error.
  const bool compatible = payload.schema == kCompatibilitySchema && contains(payload.control_protocols, kControlProtocol) &&
                          contains(payload.relay_protocols, kRelayProtocol) &&
                          signed_window_holds(*issued_at, *expires_at, now) && version_is_compatible(version, *range) &&
                          version_core(payload.service_version).has_value() &&
                          valid_product_range(payload.products.target) && valid_product_range(payload.products.desktop);
  if (!compatible) return AgentError::protocol(kVersionNotCompatible);
  return ok();
}

}  // namespace vqx
