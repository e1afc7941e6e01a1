#include "protocol/fleet_result.h"

#include <algorithm>

#include "os/utc_time.h"
#include "protocol/fleet_command.h"
#include "protocol/fleet_paths.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

// Both bounds are inclusive and count bytes, not characters.
bool length_within(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max;
}

// A configured or inaccessible source: any absolute path but the root itself.
bool valid_source_list(const std::vector<std::string>& sources) {
  // An empty list passes, as all_of holds for no elements; 32 sources pass and 33 do not.
  return sources.size() <= kFleetResultSourcesMax &&
         std::all_of(sources.begin(), sources.end(), [](const std::string& source) {
           // Browse roots play no part here: "/data" passes wherever the roots lie, while "/" and
           // "data" are refused.
           return source.starts_with('/') && source != "/" && source.size() <= kFleetPathMax &&
                  source.find('\0') == std::string::npos;
         });
}

// An absent time passes; a present one has to parse, so an unreadable time is not taken for a
// missing one.
bool valid_optional_time(const std::optional<std::string>& time) {
  return !time || parse_rfc3339(*time).has_value();
}

bool valid_status(std::string_view status) {
  return status == kFleetStatusAccepted || status == kFleetStatusCompleted || status == kFleetStatusFailed;
}

// Presence of every key is required, null included: a reader that treats an
// absent optional as null would accept a result that was not written whole.
bool all_keys_present(const JsonValue& document) {
  static constexpr std::string_view kKeys[] = {
      "schema", "commandId", "repositoryId", "agentDeviceId", "targetDeviceId", "completedAt", "action",
      "status", "message", "activeBackup", "currentVersion", "latestVersion", "updateAvailable",
      "autonomousUpdateReady", "permissionReady", "inaccessibleSources", "configuredSources", "directories",
      "lastContactAt", "lastBackupAt", "lastError"};
  const JsonObject* members = document.as_object();
  if (members == nullptr) return false;
  // The search ignores order and values: a key set to null counts as present, and its type is left
  // to the reader.
  return std::all_of(std::begin(kKeys), std::end(kKeys), [members](std::string_view key) {
    return std::any_of(members->begin(), members->end(), [key](const JsonMember& m) { return m.first == key; });
  });
}

}  // namespace

// Checks the shape alone; path and name are judged separately by valid().
std::optional<RemoteDirectoryEntry> RemoteDirectoryEntry::from_json(const JsonValue& document) {
  RemoteDirectoryEntry entry;
  JsonObjectReader r(document);
  r.required_string("path", entry.path);
  r.required_string("name", entry.name);
  r.required_bool("readable", entry.readable);
  if (!r.finish()) return std::nullopt;
  return entry;
}

// Writes one object into the caller's writer, which is how to_json() fills its open array.
void RemoteDirectoryEntry::write_json(JsonWriter& writer) const {
  writer.begin_object().member("path", path).member("name", name).member("readable", readable).end_object();
}

// The path may be a root itself, since the browse rule is the one applied. The name is not
// compared with the last part of the path.
bool RemoteDirectoryEntry::valid(BrowseRoots roots) const {
  return valid_browse_path(path, roots) && length_within(name, 1, kFleetDirectoryNameMax) &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<FleetResult> FleetResult::from_json(const JsonValue& document) {
  // Has to pass before the optional reads below, which would let a missing latestVersion through
  // as null.
  if (!all_keys_present(document)) return std::nullopt;
  FleetResult result;
  JsonObjectReader r(document);
  r.required_string("schema", result.schema);
  r.required_string("commandId", result.command_id);
  r.required_string("repositoryId", result.repository_id);
  r.required_string("agentDeviceId", result.agent_device_id);
  r.required_string("targetDeviceId", result.target_device_id);
  r.required_string("completedAt", result.completed_at);
  r.required_string("action", result.action);
  r.required_string("status", result.status);
  r.required_string("message", result.message);
  r.required_bool("activeBackup", result.active_backup);
  r.required_string("currentVersion", result.current_version);
  r.optional_string("latestVersion", result.latest_version);
  r.required_bool("updateAvailable", result.update_available);
  r.required_bool("autonomousUpdateReady", result.autonomous_update_ready);
  r.required_bool("permissionReady", result.permission_ready);
  r.required_string_array("inaccessibleSources", result.inaccessible_sources);
  r.required_string_array("configuredSources", result.configured_sources);
  const JsonValue* directories = r.member("directories", true);
  if (directories != nullptr) {
    const JsonArray* entries = directories->as_array();
    if (entries == nullptr) {
      // The failure is recorded in the reader, so the one finish() below also covers the list's
      // type and its entries.
      r.fail();
    } else {
      for (const JsonValue& value : *entries) {
        auto entry = RemoteDirectoryEntry::from_json(value);
        if (!entry) {
          // One bad entry refuses the whole result, so the rest need not be read.
          r.fail();
          break;
        }
        result.directories.push_back(std::move(*entry));
      }
    }
  }
  r.optional_string("lastContactAt", result.last_contact_at);
  r.optional_string("lastBackupAt", result.last_backup_at);
  r.optional_string("lastError", result.last_error);
  if (!r.finish()) return std::nullopt;
  return result;
}

std::string FleetResult::to_json() const {
  JsonWriter w;
  w.begin_object()
      .member("schema", schema)
      .member("commandId", command_id)
      .member("repositoryId", repository_id)
      .member("agentDeviceId", agent_device_id)
      .member("targetDeviceId", target_device_id)
      .member("completedAt", completed_at)
      .member("action", action)
      .member("status", status)
      .member("message", message)
      .member("activeBackup", active_backup)
      .member("currentVersion", current_version)
      .member("latestVersion", latest_version)
      .member("updateAvailable", update_available)
      .member("autonomousUpdateReady", autonomous_update_ready)
      .member("permissionReady", permission_ready)
      .member("inaccessibleSources", inaccessible_sources)
      .member("configuredSources", configured_sources)
      .key("directories")
      .begin_array();
  // The array opened above stays open until end_array(), so nothing but entries may be written in
  // between.
  for (const RemoteDirectoryEntry& entry : directories) entry.write_json(w);
  w.end_array()
      .member("lastContactAt", last_contact_at)
      .member("lastBackupAt", last_backup_at)
      .member("lastError", last_error)
      .end_object();
  return w.take();
}

Result<void> FleetResult::validate(std::string_view expected_repository_id,
                                   std::string_view expected_target_device_id) const {
  // Empty texts are treated differently: message and current_version need at least one byte, while
  // last_error may be present and empty. Of the agent's id only the prefix is tested, as no
  // expected value is passed in. Entries are tested against the default browse roots.
  const bool valid =
      schema == kFleetResultSchema && command_id.starts_with(kFleetCommandIdPrefix) &&
      length_within(command_id, kFleetCommandIdMin, kFleetCommandIdMax) && repository_id == expected_repository_id &&
      agent_device_id.starts_with("dev_") && target_device_id == expected_target_device_id &&
      parse_rfc3339(completed_at).has_value() && valid_status(status) &&
      length_within(message, 1, kFleetMessageMax) && length_within(current_version, 1, kFleetVersionMax) &&
      (!latest_version || length_within(*latest_version, 1, kFleetVersionMax)) &&
      valid_source_list(inaccessible_sources) && valid_source_list(configured_sources) &&
      directories.size() <= kFleetDirectoriesMax &&
      std::all_of(directories.begin(), directories.end(),
                  [](const RemoteDirectoryEntry& entry) { return entry.valid(); }) &&
      valid_optional_time(last_contact_at) && valid_optional_time(last_backup_at) &&
      (!last_error || last_error->size() <= kFleetMessageMax);
  // The same error stands for each broken rule, so the caller learns that the result failed but
  // not where.
  if (!valid) return AgentError::protocol(kFleetResultInvalid);
  return ok();
}

}  // namespace vqx
