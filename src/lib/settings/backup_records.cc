/*
 * Validates, decodes, encodes, loads and saves the three records of a backup run, and copies
 * progress into the form that presence uses. Each record takes the same path: a load decodes
 * strictly and then calls validate, and a save validates before it writes. Text that does not
 * decode gives the shared malformed error, while a decoded record with bad values gives the
 * message of its own validate. Timing and recovery evidence have no usable default, so their loads
 * return an optional; progress falls back to an idle record.
 */
#include "settings/backup_records.h"

#include <algorithm>
#include <array>

#include "records/state_fields.h"
#include "records/verification_fields.h"
#include "settings/state_record.h"

namespace vqx {
namespace {

// Elapsed seconds must stay below this bound. A double holds integers exactly up to 2^53, and many
// JSON readers keep numbers as doubles.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740992ULL;  // 2^53

constexpr std::array<std::string_view, 5> kOutcomes = {"active", "completed", "failed", "cancelled", "interrupted"};
// The count must match the list. If a phase is removed and 14 is kept, the array is filled up with
// an empty view, and one_of would then accept an empty phase.
constexpr std::array<std::string_view, 14> kPhases = {
    "idle",     "preflight", "scanning",   "chunking",             "resuming",  "querying",  "uploading",
    "committing", "finalizing", "waiting-for-receipts", "verifying", "completed", "failed", "cancelled"};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  // The match is exact and case-sensitive, so "Completed" is refused where "completed" passes.
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

Result<void> BackupTiming::validate() const {
  // The tests stop at the first failure, so the timestamp parser sees started_at only once it is
  // known to have 1 to 64 bytes.
  const bool valid = schema == kBackupTimingSchema && byte_length_between(started_at, 1, 64) &&
                     valid_rfc3339(started_at) && elapsed_seconds < kMaxSafeInteger && one_of(outcome, kOutcomes);
  if (!valid) return AgentError::invalid_input("VQX backup timing state is invalid");
  return ok();
}

std::optional<BackupTiming> BackupTiming::from_json(const JsonValue& document) {
  return records::decode_strict<BackupTiming>(document, records::backup_timing_fields<BackupTiming>());
}

std::string BackupTiming::to_json() const {
  return records::encode(*this, records::backup_timing_fields<BackupTiming>(), records::kStateFileForm);
}

Result<void> BackupProgress::validate() const {
  // The index may equal the count: 0 of 0 is the default record and 3 of 3 passes, but 4 of 3 is
  // refused. A missing last_progress_at is valid, and this record has no schema to check.
  const bool valid = one_of(phase, kPhases) && source_index <= source_count && valid_optional_rfc3339(last_progress_at);
  if (!valid) return AgentError::invalid_input("VQX backup progress state is invalid");
  return ok();
}

std::optional<BackupProgress> BackupProgress::from_json(const JsonValue& document) {
  return records::decode_strict<BackupProgress>(document, records::backup_progress_fields<BackupProgress>());
}

PresenceProgress presence_progress(const BackupProgress& p) {
  // The values are matched by position. Several neighbours are counters of the same type, so
  // swapping two would still compile and report the wrong numbers. resumed_preparation is not
  // passed on.
  return PresenceProgress{p.phase,           p.source_index,     p.source_count,  p.files_scanned,
                          p.total_files,     p.bytes_scanned,    p.total_bytes,   p.objects_prepared,
                          p.total_objects,   p.objects_uploaded, p.objects_reused, p.bytes_uploaded,
                          p.last_progress_at};
}

std::string BackupProgress::to_json() const {
  return records::encode(*this, records::backup_progress_fields<BackupProgress>(), records::kStateFileForm);
}

Result<void> RecoveryReadyEvidence::validate() const {
  // Evidence with a nonzero error count can be neither saved nor loaded, so a record that loads
  // stands for a check that counted no errors.
  const bool valid = schema == kRecoveryReadySchema && byte_length_between(commit_id, 1, 128) &&
                     byte_length_between(target_device_id, 1, 128) && valid_rfc3339(verified_at) && errors == 0;
  if (!valid) return AgentError::invalid_input("VQX recovery verification evidence is invalid");
  return ok();
}

std::optional<RecoveryReadyEvidence> RecoveryReadyEvidence::from_json(const JsonValue& document) {
  return records::decode_strict<RecoveryReadyEvidence>(document,
                                                       records::recovery_ready_fields<RecoveryReadyEvidence>());
}

std::string RecoveryReadyEvidence::to_json() const {
  return records::encode(*this, records::recovery_ready_fields<RecoveryReadyEvidence>(), records::kStateFileForm);
}

Result<std::optional<BackupTiming>> load_backup_timing(const std::filesystem::path& path) {
  // An absent file gives an empty optional, which callers can tell apart from a file that failed
  // to load.
  return load_state_record<BackupTiming>(path, kBackupTimingLimit);
}
Result<void> save_backup_timing(const std::filesystem::path& path, const BackupTiming& timing) {
  return save_state_record(path, timing);
}
Result<BackupProgress> load_backup_progress(const std::filesystem::path& path) {
  // With no file the result is the default record: phase "idle" and counters at zero.
  return load_state_record_or_default<BackupProgress>(path, kBackupProgressLimit);
}
Result<void> save_backup_progress(const std::filesystem::path& path, const BackupProgress& progress) {
  return save_state_record(path, progress);
}
Result<std::optional<RecoveryReadyEvidence>> load_recovery_ready(const std::filesystem::path& path) {
  // No default is offered here, since a default record has an empty commit_id and would not pass
  // its own validate.
  return load_state_record<RecoveryReadyEvidence>(path, kRecoveryReadyLimit);
}
Result<void> save_recovery_ready(const std::filesystem::path& path, const RecoveryReadyEvidence& evidence) {
  return save_state_record(path, evidence);
}

}  // namespace vqx
