// Device: the service's record of one enrolled device, as enrollment returns
// it. Every member is a text; "revokedAt" is empty for a device in good standing.
#pragma once

#include <optional>
#include <string>

#include "text/json_value.h"

namespace vqx {

class JsonWriter;

struct Device {
  std::string id;
  std::string tenant_id;
  std::string repository_id;
  std::string role;
  std::string platform;
  std::string signing_public_key;
  std::string encryption_public_key;
  std::string created_at;
  std::string revoked_at;

  static std::optional<Device> from_json(const JsonValue& document);
  void write_json(JsonWriter& writer) const;
  std::string to_json() const;

  friend bool operator==(const Device&, const Device&) = default;
};

}  // namespace vqx
