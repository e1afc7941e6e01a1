/*
 * Validates and stores the engine's runtime status, decides when a scheduled backup is due and
 * shortens error text to fit the status. The schedule rule reads the status and settings and
 * changes neither, so the caller must record the attempt time or the backup stays due. Error text
 * should pass through bounded_last_error before it is stored, because validate refuses a longer
 * one and the save then fails.
 */
#include "settings/runtime_status.h"

#include <algorithm>
#include <array>

#include "records/state_fields.h"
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

constexpr std::array<std::string_view, 6> kStates = {"setup-required", "waiting-for-target", "connected",
                                                     "backing-up",     "attention",          "paused"};
constexpr std::array<std::string_view, 3> kCompatibility = {"compatible", "legacy-v1", "unknown"};

}  // namespace

Result<void> AgentRuntimeStatus::validate() const {
  // The three timestamps may be absent, but one that is present must parse.
  const bool valid = schema == kRuntimeStatusSchema && one_of(state, kStates) && one_of(compatibility, kCompatibility) &&
                     valid_optional_rfc3339(last_contact_at) && valid_optional_rfc3339(last_backup_attempt_at) &&
                     valid_optional_rfc3339(last_backup_at) && (!last_error || last_error->size() <= kLastErrorMaxBytes);
  if (!valid) return AgentError::invalid_input("VQX Agent runtime status is invalid");
  return ok();
}

std::optional<AgentRuntimeStatus> AgentRuntimeStatus::from_json(const JsonValue& document) {
  return records::decode_strict<AgentRuntimeStatus>(document, records::runtime_status_fields<AgentRuntimeStatus>());
}

std::string AgentRuntimeStatus::to_json() const {
  return records::encode(*this, records::runtime_status_fields<AgentRuntimeStatus>(), records::kStateFileForm);
}

bool AgentRuntimeStatus::backup_is_due(const AgentRuntimeStatus& status, const AgentSettings& settings, UtcTime now) {
  // Nothing is due while backups are off, no folder is chosen or a run is active.
  if (!settings.enabled || settings.sources.empty() || status.active) return false;
  if (!status.last_backup_attempt_at) return true;
  const auto last = parse_rfc3339(*status.last_backup_attempt_at);
  // An unreadable time counts as no attempt, so it cannot hold up the schedule.
  if (!last) return true;
  // Division drops the part minute. With an interval of 240, 14399 seconds give 239 and the backup
  // waits; 14400 give 240 and it is due.
  const std::int64_t minutes = whole_seconds_between(*last, now) / 60;
  return minutes >= static_cast<std::int64_t>(settings.interval_minutes);
}

std::string bounded_last_error(std::string_view display) {
  std::size_t length = std::min(display.size(), kLastErrorMaxBytes);
  // Step back over continuation bytes so the cut lands on a character boundary.
  if (length < display.size()) {
    while (length > 0 && (static_cast<unsigned char>(display[length]) & 0xC0) == 0x80) --length;
  }
  // If a two-byte character fills bytes 499 and 500, the cut moves from 500 back to 499 and drops
  // it whole. Text of up to 500 bytes is kept unchanged.
  return std::string(display.substr(0, length));
}

Result<AgentRuntimeStatus> load_status(const std::filesystem::path& path) {
  return load_state_record_or_default<AgentRuntimeStatus>(path, kRuntimeStatusLimit);
}

Result<void> save_status(const std::filesystem::path& path, const AgentRuntimeStatus& status) {
  return save_state_record(path, status);
}

}  // namespace vqx
