// Version texts and the comparisons that compatibility and updates share.
// Versions compare only by their numeric core; a pre-release suffix after the
// first "-" is ignored, so "0.4.12-beta.1" equals "0.4.12".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/product_compatibility.h"

namespace vqx {

struct VersionCore {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  friend auto operator<=>(const VersionCore&, const VersionCore&) = default;
};

// (major, minor, patch) of a text of 1 to 64 bytes whose part before the first
// "-" is exactly three unsigned 32-bit decimal numbers joined by "."; each
// number may carry one leading "+".
std::optional<VersionCore> version_core(std::string_view text);

// All of these are false when any version involved has no core.
bool valid_product_range(const ProductCompatibility& range);
bool version_is_compatible(std::string_view version, const ProductCompatibility& range);
bool version_is_newer(std::string_view a, std::string_view b);  // a < b
// current >= minimum_compatible and current < release_version.
bool release_is_newer(std::string_view current, std::string_view minimum_compatible, std::string_view release_version);

}  // namespace vqx
