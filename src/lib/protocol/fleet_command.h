// FleetCommand: the decrypted instruction an authorized target sends an agent
// through the rendezvous, and the rules that bound what it may ask: its own
// repository, a short freshness window and per-action arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "os/utc_time.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kFleetCommandSchema = "vqx.fleet-command.v1";
inline constexpr std::string_view kFleetCommandIdPrefix = "cmd_";
inline constexpr std::size_t kFleetCommandIdMin = 20;
inline constexpr std::size_t kFleetCommandIdMax = 128;
inline constexpr std::size_t kFleetSourcesMax = 32;
inline constexpr std::int64_t kFleetCommandMaxAgeSeconds = 600;
inline constexpr std::int64_t kFleetCommandMaxLeadSeconds = 60;
inline constexpr std::int64_t kFleetCommandMaxLifetimeSeconds = 600;

inline constexpr std::string_view kActionStartBackup = "start-backup";
inline constexpr std::string_view kActionStopBackup = "stop-backup";
inline constexpr std::string_view kActionSetSources = "set-sources";
inline constexpr std::string_view kActionListDirectories = "list-directories";
inline constexpr std::string_view kActionCheckUpdate = "check-update";
inline constexpr std::string_view kActionInstallUpdate = "install-update";
inline constexpr std::string_view kActionValidateAgent = "validate-agent";
inline constexpr std::array<std::string_view, 7> kFleetActions = {
    kActionStartBackup, kActionStopBackup,   kActionSetSources,    kActionListDirectories,
    kActionCheckUpdate, kActionInstallUpdate, kActionValidateAgent};

inline constexpr std::string_view kFleetCommandMalformed = "VQX fleet command is malformed";
inline constexpr std::string_view kFleetCommandIssueTimeInvalid = "VQX fleet command has an invalid issue time";
inline constexpr std::string_view kFleetCommandExpiryInvalid = "VQX fleet command has an invalid expiry";
inline constexpr std::string_view kFleetCommandExceedsAuthority = "VQX fleet command exceeds repository authority";

bool is_fleet_action(std::string_view action);

struct FleetCommand {
  std::string schema{kFleetCommandSchema};
  std::string command_id;
  std::string repository_id;
  std::string issued_at;
  std::string expires_at;
  std::string action;
  std::optional<std::string> path;   // absent and null are the same
  std::vector<std::string> sources;  // absent is empty

  // Strict: unknown keys and wrong types are refused.
  static std::optional<FleetCommand> from_json(const JsonValue& document);
  // Compact JSON in declared order; `path` is left out when null and
  // `sources` when empty, as a target writes them.
  std::string to_json() const;

  Result<void> validate(std::string_view expected_repository_id, UtcTime now) const;

  friend bool operator==(const FleetCommand&, const FleetCommand&) = default;
};

}  // namespace vqx
