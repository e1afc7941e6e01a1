// What an installed release must show, derived from its version text: the
// engine prints the full text, the application carries the plain release and
// the package system records the Debian form of the version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vqx::updater {

struct ExpectedVersions {
  std::string engine_version;
  std::string app_version;
  std::string receipt_version;

  friend bool operator==(const ExpectedVersions&, const ExpectedVersions&) = default;
};

// "1.2.3" and "1.2.3-beta.4" (numbers without leading zeros); anything else
// gives nothing. The package version of a beta is "1.2.3~beta.4": the tilde
// makes the package system order a beta before its release.
std::optional<ExpectedVersions> expected_versions(std::string_view version);

// One or more ASCII digits without a leading zero ("0" itself is allowed).
bool is_numeric_part(std::string_view text);
// `count` numeric parts joined by ".".
bool is_dotted_numbers(std::string_view text, int count);

}  // namespace vqx::updater
