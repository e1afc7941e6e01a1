#include "protocol/fleet_command.h"

#include <algorithm>

#include "protocol/fleet_paths.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

// The length includes the prefix, so 16 to 124 bytes follow "cmd_".
bool valid_command_id(std::string_view id) {
  return id.starts_with(kFleetCommandIdPrefix) && id.size() >= kFleetCommandIdMin && id.size() <= kFleetCommandIdMax;
}

// The arguments each action takes; everything else must stay unset. Only
// "list-directories" reads an empty path (the roots); elsewhere an empty
// path is an argument the action does not take.
bool arguments_fit_action(const FleetCommand& command) {
  const bool no_path = !command.path.has_value();
  if (command.action == kActionSetSources) {
    return no_path && !command.sources.empty();
  }
  if (command.action == kActionListDirectories) {
    return command.sources.empty() && (no_path || command.path->empty() || valid_browse_path(*command.path));
  }
  // For the remaining actions even a present but empty path is refused.
  return no_path && command.sources.empty();
}

bool within_authority(const FleetCommand& command, std::string_view repository_id, UtcTime issued_at,
                      UtcTime expires_at, UtcTime now) {
  if (command.schema != kFleetCommandSchema || command.repository_id != repository_id) return false;
  if (!valid_command_id(command.command_id) || !is_fleet_action(command.action)) return false;
  // With now at 12:00:00, issue times from 11:50:00 to 12:01:00 pass, both ends included.
  if (issued_at > plus_seconds(now, kFleetCommandMaxLeadSeconds)) return false;
  if (issued_at < plus_seconds(now, -kFleetCommandMaxAgeSeconds)) return false;
  // The lifetime runs from the issue time, not from now: a command issued at 11:55:00 may expire
  // no later than 12:05:00, and must still be unexpired.
  if (expires_at <= now || expires_at > plus_seconds(issued_at, kFleetCommandMaxLifetimeSeconds)) return false;
  // An empty list passes here; whether the action needs sources is decided by
  // arguments_fit_action.
  if (command.sources.size() > kFleetSourcesMax ||
      !std::all_of(command.sources.begin(), command.sources.end(),
                   [](const std::string& source) { return valid_remote_path(source); })) {
    return false;
  }
  if (command.path && !command.path->empty() && !valid_browse_path(*command.path)) return false;
  return arguments_fit_action(command);
}

}  // namespace

// Exact, case-sensitive match, so a new action must be added to kFleetActions or validate refuses
// it.
bool is_fleet_action(std::string_view action) {
  return std::find(kFleetActions.begin(), kFleetActions.end(), action) != kFleetActions.end();
}

std::optional<FleetCommand> FleetCommand::from_json(const JsonValue& document) {
  FleetCommand command;
  JsonObjectReader r(document);
  r.required_string("schema", command.schema);
  r.required_string("commandId", command.command_id);
  r.required_string("repositoryId", command.repository_id);
  r.required_string("issuedAt", command.issued_at);
  r.required_string("expiresAt", command.expires_at);
  r.required_string("action", command.action);
  r.optional_string("path", command.path);
  r.optional_string_array("sources", command.sources);
  if (!r.finish()) return std::nullopt;
  return command;
}

std::string FleetCommand::to_json() const {
  JsonWriter w;
  w.begin_object()
      .member("schema", schema)
      .member("commandId", command_id)
      .member("repositoryId", repository_id)
      .member("issuedAt", issued_at)
      .member("expiresAt", expires_at)
      .member("action", action);
  // A path that is set but empty is still written, which keeps it distinct from an unset one when
  // read back.
  if (path) w.member("path", *path);
  if (!sources.empty()) w.member("sources", sources);
  w.end_object();
  return w.take();
}

Result<void> FleetCommand::validate(std::string_view expected_repository_id, UtcTime now) const {
  const auto issued = parse_rfc3339(issued_at);
  if (!issued) return AgentError::protocol(kFleetCommandIssueTimeInvalid);
  const auto expires = parse_rfc3339(expires_at);
  if (!expires) return AgentError::protocol(kFleetCommandExpiryInvalid);
  // All rule failures share one error, so the sender does not learn which rule refused the
  // command.
  if (!within_authority(*this, expected_repository_id, *issued, *expires, now)) {
    return AgentError::protocol(kFleetCommandExceedsAuthority);
  }
  return ok();
}

}  // namespace vqx
