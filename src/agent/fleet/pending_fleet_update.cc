#include "agent/fleet/pending_fleet_update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "os/file_layer.h"
#include "os/private_file.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx::fleet {
namespace {

bool identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool version_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
}

// The limits count the whole text including the prefix: a command id of at least 24 bytes has 20
// or more after "cmd_". The prefix passes the byte test too, since the underscore is allowed.
bool prefixed_identifier(std::string_view text, std::string_view prefix, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max && text.starts_with(prefix) &&
         std::all_of(text.begin(), text.end(), identifier_byte);
}

// The phase is free text in the file, so it is held against the full list here. A new phase
// constant must be added here, or records that use it can be neither saved nor loaded.
bool known_phase(std::string_view phase) {
  return phase == kPhaseAccepted || phase == kPhaseInstalling || phase == kPhaseInstalled ||
         phase == kPhaseRestartRequested || phase == kPhaseFailed;
}

// A failed record needs a text of 1 to 500 bytes. In the other phases the error must be absent;
// even an empty string is refused.
bool error_fits_phase(const PendingFleetUpdate& u) {
  if (u.phase != kPhaseFailed) return !u.error.has_value();
  return u.error && !u.error->empty() && u.error->size() <= 500;
}

// Derived from the limit so that text and check agree: 480 / 60 gives "8 minutes". The division
// drops a remainder, so a limit of 500 would also read as 8.
std::string limit_sentence() {
  return "The Agent update did not complete within " + std::to_string(kFleetUpdateLimitSeconds / 60) + " minutes.";
}

}  // namespace

Result<void> PendingFleetUpdate::validate() const {
  const auto requested = parse_rfc3339(requested_at);
  const auto updated = parse_rfc3339(updated_at);
  // Both times must have parsed before the comparison below may dereference them.
  if (!requested || !updated) return AgentError::invalid_input(kPendingUpdateTimeInvalid);
  // Equal times are accepted, so a new record may carry the same instant in both fields; only an
  // update time before the request is refused.
  const bool valid = schema == kPendingUpdateSchema && prefixed_identifier(command_id, "cmd_", 24, 128) &&
                     prefixed_identifier(event_id, "evt_", 24, 68) && !repository_id.empty() &&
                     repository_id.size() <= 128 && prefixed_identifier(target_device_id, "dev_", 24, 128) &&
                     !expected_version.empty() && expected_version.size() <= 64 &&
                     std::all_of(expected_version.begin(), expected_version.end(), version_byte) &&
                     !(*updated < *requested) && known_phase(phase) && error_fits_phase(*this);
  if (!valid) return AgentError::invalid_input(kPendingUpdateStateInvalid);
  return ok();
}

std::optional<PendingFleetUpdate> PendingFleetUpdate::from_json(const JsonValue& document) {
  PendingFleetUpdate u;
  JsonObjectReader r(document);
  r.required_string("schema", u.schema);
  r.required_string("commandId", u.command_id);
  r.required_string("eventId", u.event_id);
  r.required_string("repositoryId", u.repository_id);
  r.required_string("targetDeviceId", u.target_device_id);
  r.required_string("expectedVersion", u.expected_version);
  r.required_string("requestedAt", u.requested_at);
  r.required_string("updatedAt", u.updated_at);
  r.required_string("phase", u.phase);
  r.optional_string("error", u.error);
  if (!r.finish()) return std::nullopt;
  return u;
}

std::string PendingFleetUpdate::to_json() const {
  JsonWriter w;
  w.begin_object()
      .member("schema", schema)
      .member("commandId", command_id)
      .member("eventId", event_id)
      .member("repositoryId", repository_id)
      .member("targetDeviceId", target_device_id)
      .member("expectedVersion", expected_version)
      .member("requestedAt", requested_at)
      .member("updatedAt", updated_at)
      .member("phase", phase)
      .member("error", error)
      .end_object();
  return w.take();
}

Result<std::optional<PendingFleetUpdate>> load_pending_update(const StateDirectory& state) {
  const auto path = state.pending_fleet_update_file();
  if (!status_readable(path)) return std::optional<PendingFleetUpdate>();
  VQX_TRY(const std::string text,
          read_private_file(path, kPendingUpdateLimit, {kPendingUpdateUnsafe, kPendingUpdateUnsafe}));
  const auto document = parse_json(text);
  auto update = document ? PendingFleetUpdate::from_json(*document) : std::nullopt;
  if (!update) return AgentError::encoding(kPendingUpdateMalformed);
  VQX_RETURN_IF_ERROR(update->validate());
  return update;
}

Result<void> save_pending_update(const StateDirectory& state, const PendingFleetUpdate& update) {
  VQX_RETURN_IF_ERROR(update.validate());
  VQX_RETURN_IF_ERROR(create_private_directory(state.root()));
  const std::string document = update.to_json();
  if (document.size() > kPendingUpdateLimit) return AgentError::invalid_input(kPendingUpdateTooLarge);
  return save_document_atomic(
      state.pending_fleet_update_file(), document,
      {.stem = "pending-update", .invalid_path_message = kPendingUpdateStateInvalid, .remove_stale_temporary = true});
}

Result<void> remove_pending_update(const StateDirectory& state) {
  return remove_file(state.pending_fleet_update_file());
}

PendingUpdateDecision pending_update_decision(const PendingFleetUpdate& update, UtcTime now,
                                              std::string_view engine_version) {
  using Kind = PendingUpdateDecision::Kind;
  // The running version outranks the phase: with "2.1.0" expected and "2.1.0" running, the update
  // is complete even if the record still says "installing" or "failed".
  if (update.expected_version == engine_version) return {Kind::Completed, {}};
  // An unreadable time counts as now, which makes the elapsed time zero. Validated records do not
  // reach this fallback.
  const UtcTime requested = parse_rfc3339(update.requested_at).value_or(now);
  if (update.phase == kPhaseFailed) return {Kind::Failed, update.error.value_or(std::string(kUpdateWorkerIncomplete))};
  if (update.phase == kPhaseAccepted || update.phase == kPhaseInstalling) {
    // Time runs from the request, not from the last phase change: 479 seconds is still in
    // progress, 480 has failed. The later phases have no time limit.
    if (whole_seconds_between(requested, now) >= kFleetUpdateLimitSeconds) return {Kind::Failed, limit_sentence()};
    return {Kind::InProgress, {}};
  }
  if (update.phase == kPhaseInstalled) return {Kind::RestartRequired, {}};
  // The version test above did not match, so a restart that was already requested has brought up
  // some other version.
  if (update.phase == kPhaseRestartRequested) {
    return {Kind::Failed, "The update installer completed, but the Agent restarted as version " +
                              std::string(engine_version) + " instead of " + update.expected_version + "."};
  }
  // Reached only by a phase outside the known list, which validate() refuses; it covers a record
  // that was never validated.
  return {Kind::Failed, "The Agent update state is invalid."};
}

}  // namespace vqx::fleet
