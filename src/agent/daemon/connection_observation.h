// The public-service observation that check-service and a daemon that is not
// enrolled use, and the rule by which a failed contact is written into the
// runtime status.
#pragma once

#include <filesystem>
#include <string>

#include "error/result.h"

namespace vqx::daemon {

inline constexpr std::string_view kCompatibilityCompatible = "compatible";
inline constexpr std::string_view kCompatibilityLegacy = "legacy-v1";

// Fetches and verifies the directory and compatibility policy at the default
// origins, records the contact in "status.json" and returns the
// compatibility text. Any error leaves "status.json" untouched.
Result<std::string> observe_public_service(const std::filesystem::path& state_directory,
                                           const std::filesystem::path& trust_file);

// Writes a failed contact into "status.json"; a save error is ignored.
void record_connection_failure(const std::filesystem::path& state_directory, bool enrolled, const AgentError& error);

}  // namespace vqx::daemon
