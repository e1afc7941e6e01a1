/*
 * Turns one version text into the three spellings the updater expects, or nothing when the text is
 * malformed. The beta marker decides the form, and strict number checks guard both.
 */
#include "updater/expected_versions.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kBetaMarker = "-beta.";

}  // namespace

// "0" and "10" pass; "", "01" and "1a" do not.
bool is_numeric_part(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_dotted_numbers(std::string_view text, int count) {
  for (int part = 0; part < count; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == count - 1;
    if (last != (dot == std::string_view::npos)) return false;
    if (!is_numeric_part(text.substr(0, dot))) return false;
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

std::optional<ExpectedVersions> expected_versions(std::string_view version) {
  const std::size_t beta = version.find(kBetaMarker);
  if (beta == std::string_view::npos) {
    if (!is_dotted_numbers(version, 3)) return std::nullopt;
    return ExpectedVersions{std::string(version), std::string(version), std::string(version)};
  }
  const std::string_view release = version.substr(0, beta);
  const std::string_view beta_number = version.substr(beta + kBetaMarker.size());
  if (!is_dotted_numbers(release, 3) || !is_numeric_part(beta_number)) return std::nullopt;
  // "1.2.3-beta.4" gives "1.2.3-beta.4", "1.2.3" and "1.2.3~beta.4".
  return ExpectedVersions{std::string(version), std::string(release),
                          std::string(release) + "~beta." + std::string(beta_number)};
}

}  // namespace vqx::updater
