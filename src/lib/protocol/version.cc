/*
 * Parses version texts into three numbers and answers the range questions built on them. Each
 * comparison parses its texts afresh and turns a missing core into false, so a false can mean
 * unreadable text as well as the opposite order.
 */
#include "protocol/version.h"

#include <array>
#include <limits>

#include "text/json_object_reader.h"

namespace vqx {
namespace {

// "+7" gives 7 and "007" also gives 7, while a lone "+" is refused.
std::optional<std::uint32_t> core_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing: it is at most 4294967295
    // before the next multiplication.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// The two texts are taken as they come; valid_product_range decides whether they form a range.
std::optional<ProductCompatibility> ProductCompatibility::from_json(const JsonValue& value) {
  ProductCompatibility range;
  JsonObjectReader r(value);
  r.required_string("minimumSupportedVersion", range.minimum_supported_version);
  r.required_string("latestVersion", range.latest_version);
  if (!r.finish()) return std::nullopt;
  return range;
}

std::optional<VersionCore> version_core(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Cutting the suffix first keeps its dots out of the count: "1.2.3-rc.4" becomes "1.2.3".
  // Without a "-", the whole text stays.
  text = text.substr(0, text.find('-'));
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dot = text.find('.');
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto number = core_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    parts[i] = *number;
    if (!last) text.remove_prefix(dot + 1);
  }
  return VersionCore{parts[0], parts[1], parts[2]};
}

bool valid_product_range(const ProductCompatibility& range) {
  const auto minimum = version_core(range.minimum_supported_version);
  const auto latest = version_core(range.latest_version);
  return minimum && latest && *minimum <= *latest;
}

bool version_is_compatible(std::string_view version, const ProductCompatibility& range) {
  const auto core = version_core(version);
  if (!core || !valid_product_range(range)) return false;
  // Both dereferences rely on valid_product_range having parsed the bounds. The ends are
  // inclusive.
  return *version_core(range.minimum_supported_version) <= *core && *core <= *version_core(range.latest_version);
}

bool version_is_newer(std::string_view a, std::string_view b) {
  const auto first = version_core(a);
  const auto second = version_core(b);
  return first && second && *first < *second;
}

bool release_is_newer(std::string_view current, std::string_view minimum_compatible, std::string_view release_version) {
  const auto now = version_core(current);
  const auto minimum = version_core(minimum_compatible);
  const auto release = version_core(release_version);
  // From 0.4.3 with minimum 0.4.0, release 0.4.12 is newer, but 0.4.3-rc.1 is not, since its core
  // is equal.
  return now && minimum && release && *now >= *minimum && *now < *release;
}

}  // namespace vqx
