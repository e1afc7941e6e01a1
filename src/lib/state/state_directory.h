// StateDirectory: the engine's private state directory and the one place
// that knows the names of its files. The records of the modules below (the
// enrollment configuration and the local settings and state records) are
// loaded and saved here, each through its own strict load and the one atomic
// save, except that the managed policy is only loaded here: the fleet channel
// saves the one a control message brings at managed_policy_file(). The files
// whose records belong to the programs above (the pending fleet update, the
// executed fleet commands, the backup lock, the cancel marker, the spool and
// the updates folder) are handed out as paths, and their owners read and
// write them there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "config/agent_config.h"
#include "error/result.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/effective_policies.h"
#include "settings/managed_policy.h"
#include "settings/runtime_status.h"
#include "settings/spool_settings.h"
#include "settings/transfer_policy.h"

namespace vqx {

class StateDirectory {
 public:
  // Not explicit: a path (the --state option's value, a test's folder) names
  // its state directory wherever one is asked for.
  StateDirectory(std::filesystem::path root) : root_(std::move(root)) {}  // NOLINT(implicit)

  const std::filesystem::path& root() const { return root_; }

  // The enrollment configuration; its presence means "enrolled". Only the
  // enrollment writes it, once, at config_file().
  Result<AgentConfig> load_config() const;
  // True when the configuration's file exists, following links (whatever its content).
  bool enrolled() const;

  Result<AgentSettings> load_settings() const;
  Result<TransferPolicy> load_transfer_policy() const;
  Result<std::optional<ManagedPolicy>> load_managed_policy() const;
  Result<AgentRuntimeStatus> load_status() const;
  // The saved status, or a fresh one when it is missing or cannot be read.
  AgentRuntimeStatus status_or_default() const;
  Result<std::optional<BackupTiming>> load_backup_timing() const;
  Result<BackupProgress> load_backup_progress() const;
  Result<std::optional<RecoveryReadyEvidence>> load_recovery_ready() const;
  Result<SpoolSettings> load_spool_settings() const;
  // Settings, transfer policy and managed policy (in that order), the managed
  // policy applied; the first load error is returned.
  Result<EffectivePolicies> load_effective_policies() const;

  Result<void> save(const AgentSettings& settings) const;
  Result<void> save(const TransferPolicy& policy) const;
  Result<void> save(const AgentRuntimeStatus& status) const;
  Result<void> save(const BackupTiming& timing) const;
  Result<void> save(const BackupProgress& progress) const;
  Result<void> save(const RecoveryReadyEvidence& evidence) const;
  Result<void> save(const SpoolSettings& settings) const;

  // Removes the recovery evidence; a missing file or a failure is ignored.
  void remove_recovery_ready() const;

  // Where each file lies, for the code that checks a file itself (its
  // presence, its mode) and for the records of the programs above.
  std::filesystem::path config_file() const;
  std::filesystem::path settings_file() const;
  std::filesystem::path transfer_policy_file() const;
  std::filesystem::path managed_policy_file() const;
  std::filesystem::path status_file() const;
  std::filesystem::path backup_timing_file() const;
  std::filesystem::path backup_progress_file() const;
  std::filesystem::path recovery_ready_file() const;
  std::filesystem::path spool_settings_file() const;
  std::filesystem::path pending_fleet_update_file() const;
  std::filesystem::path executed_commands_file() const;
  std::filesystem::path backup_lock_file() const;
  std::filesystem::path cancel_marker_file() const;
  std::filesystem::path spool_directory() const;
  std::filesystem::path updates_directory() const;

  // Whether `path` (a path an error names) is the enrollment configuration of
  // some state directory: its last component is that file's name.
  static bool names_config_file(std::string_view path);

 private:
  std::filesystem::path root_;
};

}  // namespace vqx
