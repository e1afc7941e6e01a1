/*
 * Validates and stores the agent's status record, decides from it when a scheduled backup is due,
 * and shortens error text to fit it. The load and save functions hand the work to the shared state
 * record templates, which call from_json, validate and to_json. Because validate also runs on
 * save, a state name outside the lists or an overlong error text stops the write.
 */
#include "settings/runtime_status.h"

#include <algorithm>
#include <array>

#include "platform/json_object_reader.h"
#include "platform/json_writer.h"
#include "settings/state_record.h"

namespace vqx {
namespace {

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  for (auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

// These are the exact spellings accepted in the file, and a new state must be added here before it
// can be saved or loaded. Keep the array size equal to the number of names: a larger size would
// add empty entries, and one_of would then accept an empty string.
constexpr std::array<std::string_view, 6> kStates = {"setup-required", "waiting-for-target", "connected",
                                                     "backing-up",     "attention",          "paused"};
constexpr std::array<std::string_view, 3> kCompatibility = {"compatible", "legacy-v1", "unknown"};

}  // namespace

// The message and the two version strings are not checked. The error text is refused when it
// exceeds the limit, not shortened, so pass it through bounded_last_error before storing it.
Result<void> AgentRuntimeStatus::validate() const {
  const bool valid = schema == kRuntimeStatusSchema && one_of(state, kStates) && one_of(compatibility, kCompatibility) &&
                     valid_optional_rfc3339(last_contact_at) && valid_optional_rfc3339(last_backup_attempt_at) &&
                     valid_optional_rfc3339(last_backup_at) && (!last_error || last_error->size() <= kLastErrorMaxBytes);
  if (!valid) return AgentError::invalid_input("VQX Agent runtime status is invalid");
  return ok();
}

std::optional<AgentRuntimeStatus> AgentRuntimeStatus::from_json(const JsonValue& document) {
  AgentRuntimeStatus s;
  JsonObjectReader r(document);
  r.required_string("schema", s.schema);
  r.required_string("state", s.state);
  r.required_string("message", s.message);
  r.required_bool("installed", s.installed);
  r.required_bool("enrolled", s.enrolled);
  r.required_bool("repositoryReady", s.repository_ready);
  r.required_bool("serviceReachable", s.service_reachable);
  r.required_unsigned("authorizedTargets", s.authorized_targets);
  r.optional_string("serviceVersion", s.service_version);
  r.optional_string("latestAgentVersion", s.latest_agent_version);
  r.required_bool("agentUpdateAvailable", s.agent_update_available);
  r.required_string("compatibility", s.compatibility);
  r.required_bool("active", s.active);
  r.optional_string("lastContactAt", s.last_contact_at);
  r.optional_string("lastBackupAttemptAt", s.last_backup_attempt_at);
  r.optional_string("lastBackupAt", s.last_backup_at);
  r.optional_string("lastError", s.last_error);
  if (!r.finish()) return std::nullopt;
  return s;
}

std::string AgentRuntimeStatus::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("state", state)
      .member("message", message)
      .member("installed", installed)
      .member("enrolled", enrolled)
      .member("repositoryReady", repository_ready)
      .member("serviceReachable", service_reachable)
      .member("authorizedTargets", authorized_targets)
      .member("serviceVersion", service_version)
      .member("latestAgentVersion", latest_agent_version)
      .member("agentUpdateAvailable", agent_update_available)
      .member("compatibility", compatibility)
      .member("active", active)
      .member("lastContactAt", last_contact_at)
      .member("lastBackupAttemptAt", last_backup_attempt_at)
      .member("lastBackupAt", last_backup_at)
      .member("lastError", last_error)
      .end_object();
  return w.take();
}

// The interval runs from the last attempt, not from the last successful backup, so a recorded
// attempt that failed also holds back the next one.
bool AgentRuntimeStatus::backup_is_due(const AgentRuntimeStatus& status, const AgentSettings& settings, UtcTime now) {
  if (!settings.enabled || settings.sources.empty() || status.active) return false;
  // With no recorded attempt there is nothing to wait for, so the first backup is due at once.
  if (!status.last_backup_attempt_at) return true;
  const auto last = parse_rfc3339(*status.last_backup_attempt_at);
  // A timestamp that cannot be parsed counts as no attempt, so it cannot block the schedule.
  if (!last) return true;
  // Division drops the partial minute. With an interval of 60, 3599 elapsed seconds give 59 and
  // the backup is not due; 3600 give 60 and it is.
  const std::int64_t minutes = whole_seconds_between(*last, now) / 60;
  return minutes >= static_cast<std::int64_t>(settings.interval_minutes);
}

std::string bounded_last_error(std::string_view display) {
  std::size_t length = std::min(display.size(), kLastErrorMaxBytes);
  // Step back over continuation bytes so the cut lands on a character boundary.
  if (length < display.size()) {
    while (length > 0 && (static_cast<unsigned char>(display[length]) & 0xC0) == 0x80) --length;
  }
  // If a three-byte character fills bytes 499 to 501, the byte at 500 is a continuation byte, so
  // length steps back to 499 and the whole character is dropped. Text of 500 bytes or fewer is
  // returned unchanged.
  return std::string(display.substr(0, length));
}

// A missing file yields the default status, whose state is "setup-required"; a malformed or
// invalid one is an error.
Result<AgentRuntimeStatus> load_status(const std::filesystem::path& path) {
  return load_state_record_or_default<AgentRuntimeStatus>(path, kRuntimeStatusLimit);
}

Result<void> save_status(const std::filesystem::path& path, const AgentRuntimeStatus& status) {
  return save_state_record(path, status);
}

}  // namespace vqx
