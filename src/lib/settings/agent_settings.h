// AgentSettings: the user's folders, schedule and exclusions ("settings.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kAgentSettingsSchema = "vqx.agent-settings.v1";
// Passed to the reader by load_settings as the largest file it accepts.
inline constexpr std::size_t kAgentSettingsLimit = 65536;

struct AgentSettings {
  // validate refuses a record whose schema is not exactly this string.
  std::string schema{kAgentSettingsSchema};
  // Off by default, and the source list starts empty; either one alone keeps backup_is_due false.
  bool enabled = false;
  // Four hours by default; validate accepts 15 to 10080.
  std::uint32_t interval_minutes = 240;
  std::vector<std::string> sources;
  // A managed policy that carries exclusions replaces this whole list, these defaults included.
  std::vector<std::string> exclusions{".DS_Store", ".Spotlight-V100", ".Trashes", ".fseventsd"};

  Result<void> validate() const;
  std::vector<std::filesystem::path> source_paths() const;

  static std::optional<AgentSettings> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};

// One exclusion pattern: 1 to 128 bytes, no NUL, "/" or "\", at most one "*".
bool valid_exclusion(std::string_view pattern);

// An absent file gives the defaults, but a malformed or invalid one is an error.
Result<AgentSettings> load_settings(const std::filesystem::path& path);
Result<void> save_settings(const std::filesystem::path& path, const AgentSettings& settings);

}  // namespace vqx
