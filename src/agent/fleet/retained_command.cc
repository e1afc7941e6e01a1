#include "agent/fleet/retained_command.h"

#include "os/file_layer.h"
#include "os/private_file.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx::fleet {
namespace {

constexpr std::size_t kRecordLimit = 65536;

template <typename T>
std::optional<T> decoded(const std::string& text) {
  const auto document = parse_json(text);
  return document ? T::from_json(*document) : std::nullopt;
}

std::optional<RetainedCommand> record_from_json(const JsonValue& document) {
  std::string schema, command, sender;
  RetainedCommand retained;
  JsonObjectReader r(document);
  r.required_string("schema", schema);
  r.required_string("eventId", retained.pending.event_id);
  r.required_string("command", command);
  r.required_string("sender", sender);
  r.optional_string("lastBackupAt", retained.last_backup_at);
  if (!r.finish() || schema != kRetainedCommandSchema) return std::nullopt;
  auto decoded_command = decoded<FleetCommand>(command);
  auto decoded_sender = decoded<DeviceCredential>(sender);
  if (!decoded_command || !decoded_sender) return std::nullopt;
  retained.pending.command = std::move(*decoded_command);
  retained.pending.sender = std::move(*decoded_sender);
  return retained;
}

}  // namespace

Result<std::optional<RetainedCommand>> load_retained_command(const StateDirectory& state) {
  const auto path = state.retained_command_file();
  if (!status_readable(path)) return std::optional<RetainedCommand>();
  VQX_TRY(const std::string text, read_private_file(path, kRecordLimit, {kRetainedCommandInvalid, kRetainedCommandInvalid}));
  const auto document = parse_json(text);
  auto retained = document ? record_from_json(*document) : std::nullopt;
  if (!retained) return AgentError::encoding(kRetainedCommandInvalid);
  return retained;
}

Result<void> save_retained_command(const StateDirectory& state, const RetainedCommand& retained) {
  JsonWriter w;
  w.begin_object()
      .member("schema", kRetainedCommandSchema)
      .member("eventId", retained.pending.event_id)
      .member("command", retained.pending.command.to_json())
      .member("sender", retained.pending.sender.to_json())
      .member("lastBackupAt", retained.last_backup_at)
      .end_object();
  return save_document_atomic(
      state.retained_command_file(), w.text(),
      {.stem = "fleet-backup-command", .invalid_path_message = kRetainedCommandInvalid, .remove_stale_temporary = true});
}

Result<void> remove_retained_command(const StateDirectory& state) {
  return remove_if_present(state.retained_command_file());
}

}  // namespace vqx::fleet
