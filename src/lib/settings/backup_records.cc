/*
 * Converts and checks three JSON records: timing, progress and recovery evidence. Each type works
 * alike: from_json collects the members and gives nothing if the reader reports a failure,
 * validate tests the values, and to_json writes the same keys back. The two key lists of a type
 * must change together, or a saved record may not load again. The load and save functions at the
 * end tie each type to the shared state-record helpers.
 */
#include "settings/backup_records.h"

#include <algorithm>
#include <array>

#include "platform/json_object_reader.h"
#include "platform/json_writer.h"
#include "settings/state_record.h"

namespace vqx {
namespace {

// Many JSON readers hold numbers as doubles, which are exact for integers up to this value. Beyond
// it, 9007199254740993 would be read as 9007199254740992.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740992ULL;  // 2^53

constexpr std::array<std::string_view, 5> kOutcomes = {"active", "completed", "failed", "cancelled", "interrupted"};
// The declared size must equal the number of strings. If it were larger, the spare elements would
// be empty views and one_of would accept an empty phase.
constexpr std::array<std::string_view, 14> kPhases = {
    "idle",     "preflight", "scanning",   "chunking",             "resuming",  "querying",  "uploading",
    "committing", "finalizing", "waiting-for-receipts", "verifying", "completed", "failed", "cancelled"};

// N is deduced, so one search serves both lists. The match is exact and case-sensitive: "Active"
// is refused.
template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

// A default-built record fails here because started_at is empty, so that field must be set first.
// The bound on the seconds is exclusive: 9007199254740991 is the largest value accepted.
Result<void> BackupTiming::validate() const {
  const bool valid = schema == kBackupTimingSchema && byte_length_between(started_at, 1, 64) &&
                     valid_rfc3339(started_at) && elapsed_seconds < kMaxSafeInteger && one_of(outcome, kOutcomes);
  if (!valid) return AgentError::invalid_input("VQX backup timing state is invalid");
  return ok();
}

std::optional<BackupTiming> BackupTiming::from_json(const JsonValue& document) {
  BackupTiming t;
  JsonObjectReader r(document);
  r.required_string("schema", t.schema);
  r.required_string("startedAt", t.started_at);
  r.required_unsigned("elapsedSeconds", t.elapsed_seconds);
  r.required_string("outcome", t.outcome);
  // The reads above are not tested one by one. finish() gives the verdict on the whole document,
  // so it has to follow the last of them.
  if (!r.finish()) return std::nullopt;
  return t;
}

std::string BackupTiming::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("startedAt", started_at)
      .member("elapsedSeconds", elapsed_seconds)
      .member("outcome", outcome)
      .end_object();
  return w.take();
}

// An index equal to the count is accepted, so source 3 of 3 and the default 0 of 0 both pass. The
// other counters are not compared with their totals, so code that computes a percentage must allow
// for a total of 0.
Result<void> BackupProgress::validate() const {
  const bool valid = one_of(phase, kPhases) && source_index <= source_count && valid_optional_rfc3339(last_progress_at);
  if (!valid) return AgentError::invalid_input("VQX backup progress state is invalid");
  return ok();
}

// Unlike the other two records, this one has no schema member. lastProgressAt is the one member
// that may be missing.
std::optional<BackupProgress> BackupProgress::from_json(const JsonValue& document) {
  BackupProgress p;
  JsonObjectReader r(document);
  r.required_string("phase", p.phase);
  r.required_unsigned("sourceIndex", p.source_index);
  r.required_unsigned("sourceCount", p.source_count);
  r.required_unsigned("filesScanned", p.files_scanned);
  r.required_unsigned("totalFiles", p.total_files);
  r.required_unsigned("bytesScanned", p.bytes_scanned);
  r.required_unsigned("totalBytes", p.total_bytes);
  r.required_unsigned("objectsPrepared", p.objects_prepared);
  r.required_unsigned("totalObjects", p.total_objects);
  r.required_unsigned("objectsUploaded", p.objects_uploaded);
  r.required_unsigned("objectsReused", p.objects_reused);
  r.required_unsigned("bytesUploaded", p.bytes_uploaded);
  r.required_bool("resumedPreparation", p.resumed_preparation);
  r.optional_string("lastProgressAt", p.last_progress_at);
  if (!r.finish()) return std::nullopt;
  return p;
}

// The values are passed by position, so their order must follow the fields of PresenceProgress.
// Two swapped counters of the same type would still compile. resumed_preparation is not passed on.
PresenceProgress presence_progress(const BackupProgress& p) {
  return PresenceProgress{p.phase,           p.source_index,     p.source_count,  p.files_scanned,
                          p.total_files,     p.bytes_scanned,    p.total_bytes,   p.objects_prepared,
                          p.total_objects,   p.objects_uploaded, p.objects_reused, p.bytes_uploaded,
                          p.last_progress_at};
}

std::string BackupProgress::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("phase", phase)
      .member("sourceIndex", source_index)
      .member("sourceCount", source_count)
      .member("filesScanned", files_scanned)
      .member("totalFiles", total_files)
      .member("bytesScanned", bytes_scanned)
      .member("totalBytes", total_bytes)
      .member("objectsPrepared", objects_prepared)
      .member("totalObjects", total_objects)
      .member("objectsUploaded", objects_uploaded)
      .member("objectsReused", objects_reused)
      .member("bytesUploaded", bytes_uploaded)
      .member("resumedPreparation", resumed_preparation)
      .member("lastProgressAt", last_progress_at)
      .end_object();
  return w.take();
}

// A single error makes the evidence invalid, so a valid record stands for a verification that
// found none. The other counters are not tested and may be 0.
Result<void> RecoveryReadyEvidence::validate() const {
  const bool valid = schema == kRecoveryReadySchema && byte_length_between(commit_id, 1, 128) &&
                     byte_length_between(target_device_id, 1, 128) && valid_rfc3339(verified_at) && errors == 0;
  if (!valid) return AgentError::invalid_input("VQX recovery verification evidence is invalid");
  return ok();
}

std::optional<RecoveryReadyEvidence> RecoveryReadyEvidence::from_json(const JsonValue& document) {
  RecoveryReadyEvidence e;
  JsonObjectReader r(document);
  r.required_string("schema", e.schema);
  r.required_string("commitId", e.commit_id);
  r.required_string("targetDeviceId", e.target_device_id);
  r.required_string("verifiedAt", e.verified_at);
  r.required_unsigned("filesChecked", e.files_checked);
  r.required_unsigned("directoriesChecked", e.directories_checked);
  r.required_unsigned("chunksChecked", e.chunks_checked);
  r.required_unsigned("bytesChecked", e.bytes_checked);
  r.required_unsigned("errors", e.errors);
  if (!r.finish()) return std::nullopt;
  return e;
}

std::string RecoveryReadyEvidence::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("commitId", commit_id)
      .member("targetDeviceId", target_device_id)
      .member("verifiedAt", verified_at)
      .member("filesChecked", files_checked)
      .member("directoriesChecked", directories_checked)
      .member("chunksChecked", chunks_checked)
      .member("bytesChecked", bytes_checked)
      .member("errors", errors)
      .end_object();
  return w.take();
}

// The result has two layers: a failed load is an error, while a successful one may still hold no
// record. Callers must test both.
Result<std::optional<BackupTiming>> load_backup_timing(const std::filesystem::path& path) {
  return load_state_record<BackupTiming>(path, kBackupTimingLimit);
}
Result<void> save_backup_timing(const std::filesystem::path& path, const BackupTiming& timing) {
  return save_state_record(path, timing);
}
// A default can stand in here because a default-built BackupProgress passes its own validate. A
// default BackupTiming or RecoveryReadyEvidence would not, as their required texts start empty.
Result<BackupProgress> load_backup_progress(const std::filesystem::path& path) {
  return load_state_record_or_default<BackupProgress>(path, kBackupProgressLimit);
}
Result<void> save_backup_progress(const std::filesystem::path& path, const BackupProgress& progress) {
  return save_state_record(path, progress);
}
Result<std::optional<RecoveryReadyEvidence>> load_recovery_ready(const std::filesystem::path& path) {
  return load_state_record<RecoveryReadyEvidence>(path, kRecoveryReadyLimit);
}
Result<void> save_recovery_ready(const std::filesystem::path& path, const RecoveryReadyEvidence& evidence) {
  return save_state_record(path, evidence);
}

}  // namespace vqx
