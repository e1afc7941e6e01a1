// The restart status file: the coordinator's record of its last outcome for
// people and support tools (no program of this system reads it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vqx::updater {

inline constexpr std::string_view kStatusRunningMessage = "VQX is verifying the installed Agent before restart.";
inline constexpr std::string_view kStatusCompletedMessage =
    "VQX verified the update and restarted the Agent engine and application.";

// The document's exact bytes, or nothing for a status other than "running",
// "completed" and "failed" or a message with a control character.
std::optional<std::string> encode_restart_status(std::string_view status, std::string_view message);

// Replaces the status file through "<path>.<pid>"; writes nothing for an
// invalid status or message; every error is ignored.
void write_restart_status(const std::filesystem::path& path, std::string_view status, std::string_view message);

}  // namespace vqx::updater
