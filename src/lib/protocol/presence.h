// Presence: what a device last announced about itself (its capability words
// and endpoints) and until when the announcement holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_value.h"

namespace vqx {

class JsonWriter;

struct Presence {
  std::string device_id;
  std::vector<std::string> capabilities;
  std::vector<std::string> endpoints;
  std::string updated_at;
  std::string expires_at;

  static std::optional<Presence> from_json(const JsonValue& document);
  void write_json(JsonWriter& writer) const;
  std::string to_json() const;

  bool has_capability(std::string_view word) const;

  friend bool operator==(const Presence&, const Presence&) = default;
};

}  // namespace vqx
