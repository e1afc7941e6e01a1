// FleetResult: what an agent reports back to the target that sent a command,
// always all 21 keys in a fixed order (absent values as null), and the rules
// a result must meet before it leaves the agent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "protocol/fleet_paths.h"
#include "text/json_value.h"

namespace vqx {

class JsonWriter;

inline constexpr std::string_view kFleetResultSchema = "vqx.fleet-result.v1";
inline constexpr std::string_view kFleetStatusAccepted = "accepted";
inline constexpr std::string_view kFleetStatusCompleted = "completed";
inline constexpr std::string_view kFleetStatusFailed = "failed";
inline constexpr std::size_t kFleetMessageMax = 500;
inline constexpr std::size_t kFleetVersionMax = 64;
inline constexpr std::size_t kFleetResultSourcesMax = 32;
inline constexpr std::size_t kFleetDirectoriesMax = 256;
inline constexpr std::size_t kFleetDirectoryNameMax = 255;

inline constexpr std::string_view kFleetResultInvalid = "VQX fleet result is invalid";

// One folder of a "list-directories" answer.
struct RemoteDirectoryEntry {
  std::string path;
  std::string name;
  bool readable = false;

  static std::optional<RemoteDirectoryEntry> from_json(const JsonValue& document);
  void write_json(JsonWriter& writer) const;
  // Within the browse roots, and a name of 1 to 255 bytes holding no "/" or NUL.
  bool valid(BrowseRoots roots = kSystemLayout.browse_roots) const;

  friend bool operator==(const RemoteDirectoryEntry&, const RemoteDirectoryEntry&) = default;
};

struct FleetResult {
  std::string schema{kFleetResultSchema};
  std::string command_id;
  std::string repository_id;
  std::string agent_device_id;
  std::string target_device_id;
  std::string completed_at;
  std::string action;
  std::string status;
  std::string message;
  bool active_backup = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  bool autonomous_update_ready = false;
  bool permission_ready = false;
  std::vector<std::string> inaccessible_sources;
  std::vector<std::string> configured_sources;
  std::vector<RemoteDirectoryEntry> directories;
  std::optional<std::string> last_contact_at;
  std::optional<std::string> last_backup_at;
  std::optional<std::string> last_error;

  // Strict, for the receiving side (and tests): every key must be present.
  static std::optional<FleetResult> from_json(const JsonValue& document);
  // Compact JSON, all 21 keys in order.
  std::string to_json() const;

  // Every rule of the record except the action, which only the command
  // it answers can judge; "VQX fleet result is invalid" otherwise.
  Result<void> validate(std::string_view expected_repository_id, std::string_view expected_target_device_id) const;

  friend bool operator==(const FleetResult&, const FleetResult&) = default;
};

}  // namespace vqx
