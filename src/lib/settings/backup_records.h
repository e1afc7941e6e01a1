// The records of one backup run: its timing ("backup-timing.json"), its
// progress counters ("backup-progress.json") and the evidence of the last
// verified recovery point ("recovery-ready.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/result.h"
#include "protocol/presence_capabilities.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kBackupTimingSchema = "vqx.agent-backup-timing.v1";
inline constexpr std::string_view kRecoveryReadySchema = "vqx.agent-recovery-ready.v1";
// These three limits go to the reader as the largest file accepted for each record.
inline constexpr std::size_t kBackupTimingLimit = 16384;
inline constexpr std::size_t kBackupProgressLimit = 32768;
inline constexpr std::size_t kRecoveryReadyLimit = 32768;

// One run's start, length and outcome. The start time also identifies the run:
// reportable_backup_timing compares it with the status's last attempt.
struct BackupTiming {
  std::string schema{kBackupTimingSchema};
  // An RFC 3339 time of 1 to 64 bytes. It starts empty, so a default record fails validate until
  // this is set.
  std::string started_at;
  // Must stay below 2^53.
  std::uint64_t elapsed_seconds = 0;
  std::string outcome{"active"};  // active, completed, failed, cancelled, interrupted

  Result<void> validate() const;
  static std::optional<BackupTiming> from_json(const JsonValue& document);
  std::string to_json() const;
  friend bool operator==(const BackupTiming&, const BackupTiming&) = default;
};

// A snapshot of the counters. The default value is valid and is what a load gives when there is no
// file.
struct BackupProgress {
  // Must be one of the phase names listed in the source file; reportable_backup_timing compares
  // the same words with a timing outcome.
  std::string phase{"idle"};
  // Never above source_count in a valid record, though it may equal it. Set both together, or a
  // save between the two changes may be refused.
  std::uint32_t source_index = 0;
  std::uint32_t source_count = 0;
  std::uint64_t files_scanned = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_scanned = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t objects_prepared = 0;
  std::uint64_t total_objects = 0;
  std::uint64_t objects_uploaded = 0;
  std::uint64_t objects_reused = 0;
  std::uint64_t bytes_uploaded = 0;
  // Kept in the local record but left out by presence_progress.
  bool resumed_preparation = false;
  // Absent is valid; when present it must parse as RFC 3339.
  std::optional<std::string> last_progress_at;

  Result<void> validate() const;
  static std::optional<BackupProgress> from_json(const JsonValue& document);
  std::string to_json() const;
  friend bool operator==(const BackupProgress&, const BackupProgress&) = default;
};

// The counters of `progress` that an agent's presence carries.
PresenceProgress presence_progress(const BackupProgress& progress);

// The identifiers and the time have no valid default, so fill them in before saving.
struct RecoveryReadyEvidence {
  std::string schema{kRecoveryReadySchema};
  // This and target_device_id must each have 1 to 128 bytes.
  std::string commit_id;
  std::string target_device_id;
  std::string verified_at;
  std::uint64_t files_checked = 0;
  std::uint64_t directories_checked = 0;
  std::uint64_t chunks_checked = 0;
  std::uint64_t bytes_checked = 0;
  // validate requires zero, so a check that found errors cannot be stored as this record.
  std::uint64_t errors = 0;

  Result<void> validate() const;
  static std::optional<RecoveryReadyEvidence> from_json(const JsonValue& document);
  std::string to_json() const;
  friend bool operator==(const RecoveryReadyEvidence&, const RecoveryReadyEvidence&) = default;
};

// The result has two layers: an error when the file cannot be used, and an empty optional when
// there is none. Test both before reading the record.
Result<std::optional<BackupTiming>> load_backup_timing(const std::filesystem::path& path);
Result<void> save_backup_timing(const std::filesystem::path& path, const BackupTiming& timing);
Result<BackupProgress> load_backup_progress(const std::filesystem::path& path);
Result<void> save_backup_progress(const std::filesystem::path& path, const BackupProgress& progress);
Result<std::optional<RecoveryReadyEvidence>> load_recovery_ready(const std::filesystem::path& path);
Result<void> save_recovery_ready(const std::filesystem::path& path, const RecoveryReadyEvidence& evidence);

}  // namespace vqx
