#include "agent/fleet/executed_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "os/private_file.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx::fleet {
namespace {

// Escaping at most doubles a result's text.
constexpr std::size_t kFileLimit = kRememberedCommandsMax * (2 * kRememberedResultLimit + 1024);

// The result is kept as a string within the JSON, so it is parsed and checked only when a lookup
// matches the entry.
struct ExecutedCommand {
  std::string command_id;
  std::string target_device_id;
  std::string expires_at;
  std::string result;  // the result's own JSON text
};

std::optional<ExecutedCommand> entry_from_json(const JsonValue& value) {
  ExecutedCommand entry;
  JsonObjectReader r(value);
  r.required_string("commandId", entry.command_id);
  r.required_string("targetDeviceId", entry.target_device_id);
  r.required_string("expiresAt", entry.expires_at);
  r.required_string("result", entry.result);
  // An expiry that cannot be parsed rejects the entry here, because expired would otherwise have
  // no time to compare.
  if (!r.finish() || !parse_rfc3339(entry.expires_at)) return std::nullopt;
  return entry;
}

Result<std::vector<ExecutedCommand>> load_entries(const StateDirectory& state) {
  const auto path = state.executed_commands_file();
  if (!status_readable(path)) return std::vector<ExecutedCommand>();
  VQX_TRY(const std::string text, read_private_file(path, kFileLimit, {kExecutedCommandsInvalid, kExecutedCommandsInvalid}));
  const auto document = parse_json(text);
  if (!document) return AgentError::encoding(kExecutedCommandsInvalid);
  JsonObjectReader r(*document);
  std::string schema;
  r.required_string("schema", schema);
  const JsonValue* commands = r.member("commands", true);
  const JsonArray* list = commands != nullptr ? commands->as_array() : nullptr;
  if (!r.finish() || schema != kExecutedCommandsSchema || list == nullptr || list->size() > kRememberedCommandsMax) {
    return AgentError::encoding(kExecutedCommandsInvalid);
  }
  std::vector<ExecutedCommand> entries;
  for (const JsonValue& value : *list) {
    auto entry = entry_from_json(value);
    if (!entry) return AgentError::encoding(kExecutedCommandsInvalid);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<void> save_entries(const StateDirectory& state, const std::vector<ExecutedCommand>& entries) {
  JsonWriter w;
  w.begin_object().member("schema", kExecutedCommandsSchema).key("commands").begin_array();
  for (const auto& entry : entries) {
    w.begin_object()
        .member("commandId", entry.command_id)
        .member("targetDeviceId", entry.target_device_id)
        .member("expiresAt", entry.expires_at)
        .member("result", entry.result)
        .end_object();
  }
  w.end_array().end_object();
  return save_document_atomic(
      state.executed_commands_file(), w.text(),
      {.stem = "fleet-commands", .invalid_path_message = kExecutedCommandsInvalid, .remove_stale_temporary = true});
}

bool expired(const ExecutedCommand& entry, UtcTime now) {
  const auto expires = parse_rfc3339(entry.expires_at);
  // The expiry instant itself is already too late: an entry expiring at 12:00:00 is expired when
  // now is 12:00:00. A time that cannot be parsed also counts as expired.
  return !expires || !(now < *expires);
}

bool same_command(const ExecutedCommand& entry, const PendingFleetCommand& pending) {
  // Both ids must match, so a result stored for one device does not answer a command that names
  // another.
  return entry.command_id == pending.command.command_id && entry.target_device_id == pending.sender.device_id;
}

}  // namespace

std::optional<FleetResult> executed_command_result(const StateDirectory& state,
                                                   const PendingFleetCommand& pending, UtcTime now) {
  // A record that cannot be read remembers nothing; the next save replaces it.
  const auto entries = load_entries(state);
  if (entries.has_error()) return std::nullopt;
  for (const auto& entry : entries.value()) {
    if (!same_command(entry, pending) || expired(entry, now)) continue;
    const auto document = parse_json(entry.result);
    auto result = document ? FleetResult::from_json(*document) : std::nullopt;
    if (result && result->command_id == pending.command.command_id && result->action == pending.command.action) {
      return result;
    }
  }
  return std::nullopt;
}

Result<void> remember_executed_command(const StateDirectory& state,
                                       const PendingFleetCommand& pending, const FleetResult& result, UtcTime now) {
  std::string text = result.to_json();
  if (text.size() > kRememberedResultLimit) return ok();
  auto loaded = load_entries(state);
  std::vector<ExecutedCommand> entries = loaded.has_value() ? std::move(loaded).value() : std::vector<ExecutedCommand>();
  std::erase_if(entries, [&](const ExecutedCommand& entry) { return expired(entry, now) || same_command(entry, pending); });
  entries.push_back({pending.command.command_id, pending.sender.device_id, pending.command.expires_at, std::move(text)});
  if (entries.size() > kRememberedCommandsMax) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kRememberedCommandsMax));
  }
  return save_entries(state, entries);
}

}  // namespace vqx::fleet
