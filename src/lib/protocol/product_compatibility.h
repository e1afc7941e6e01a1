// ProductCompatibility: the range of versions of one product that a signed
// compatibility policy admits.
#pragma once

#include <optional>
#include <string>

#include "text/json_value.h"

namespace vqx {

struct ProductCompatibility {
  std::string minimum_supported_version;
  std::string latest_version;

  static std::optional<ProductCompatibility> from_json(const JsonValue& value);

  friend bool operator==(const ProductCompatibility&, const ProductCompatibility&) = default;
};

}  // namespace vqx
