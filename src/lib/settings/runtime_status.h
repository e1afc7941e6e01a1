// AgentRuntimeStatus: the engine's current condition as the menu bar shows it
// ("status.json"), and the schedule rule that says when a backup is due.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/result.h"
#include "os/utc_time.h"
#include "product/system_layout.h"
#include "settings/agent_settings.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kRuntimeStatusSchema = "vqx.agent-runtime-status.v1";
inline constexpr std::size_t kRuntimeStatusLimit = 65536;
inline constexpr std::size_t kLastErrorMaxBytes = 500;

struct AgentRuntimeStatus {
  std::string schema{kRuntimeStatusSchema};
  std::string state{"setup-required"};
  std::string message{platform_text("Open VQX Agent to enroll {this-machine} and choose folders.")};
  bool installed = true;
  bool enrolled = false;
  bool repository_ready = false;
  bool service_reachable = false;
  std::uint64_t authorized_targets = 0;
  std::optional<std::string> service_version;
  std::optional<std::string> latest_agent_version;
  bool agent_update_available = false;
  std::string compatibility{"unknown"};
  bool active = false;
  std::optional<std::string> last_contact_at;
  std::optional<std::string> last_backup_attempt_at;
  std::optional<std::string> last_backup_at;
  std::optional<std::string> last_error;

  Result<void> validate() const;
  static std::optional<AgentRuntimeStatus> from_json(const JsonValue& document);
  std::string to_json() const;

  static bool backup_is_due(const AgentRuntimeStatus& status, const AgentSettings& settings, UtcTime now);

  friend bool operator==(const AgentRuntimeStatus&, const AgentRuntimeStatus&) = default;
};

// An error's display text as `lastError` holds it: at most 500 bytes, cut
// before a UTF-8 sequence that would not fit whole.
std::string bounded_last_error(std::string_view display);

Result<AgentRuntimeStatus> load_status(const std::filesystem::path& path);
Result<void> save_status(const std::filesystem::path& path, const AgentRuntimeStatus& status);

}  // namespace vqx
