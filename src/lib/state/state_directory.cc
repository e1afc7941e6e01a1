/*
 * Joins fixed file names to one root path and hands the result to the free load and save
 * functions, which do the reading and writing. The object holds nothing but the root, so each load
 * asks for the file again and two calls may see different contents. Loads and saves of a record go
 * through the same path accessor, which keeps both on the same file. load_effective_policies is
 * the one method that combines several records.
 */
#include "state/state_directory.h"

#include <string_view>

#include "os/private_file.h"

namespace vqx {
namespace {

// The names of the state directory's files: nothing outside this file joins
// them to a path (the layering test holds the tree to that).
constexpr std::string_view kConfigFileName = "config.json";
constexpr std::string_view kSettingsFileName = "settings.json";
constexpr std::string_view kTransferPolicyFileName = "transfer-policy.json";
constexpr std::string_view kManagedPolicyFileName = "managed-policy.json";
constexpr std::string_view kStatusFileName = "status.json";
constexpr std::string_view kBackupTimingFileName = "backup-timing.json";
constexpr std::string_view kBackupProgressFileName = "backup-progress.json";
constexpr std::string_view kRecoveryReadyFileName = "recovery-ready.json";
constexpr std::string_view kPendingFleetUpdateFileName = "pending-fleet-update.json";
constexpr std::string_view kSpoolSettingsFileName = "spool-settings.json";
constexpr std::string_view kExecutedCommandsFileName = "fleet-commands.json";
constexpr std::string_view kBackupLockFileName = "backup-worker.lock";
constexpr std::string_view kCancelMarkerFileName = "cancel-backup";
constexpr std::string_view kSpoolDirectoryName = "spool";
constexpr std::string_view kUpdatesDirectoryName = "updates";

}  // namespace

Result<AgentConfig> StateDirectory::load_config() const { return AgentConfig::load(config_file()); }
bool StateDirectory::enrolled() const { return status_readable(config_file()); }

// The vqx:: qualifier is needed: inside the class the member's name hides the free function, and
// the member takes no path.
Result<AgentSettings> StateDirectory::load_settings() const { return vqx::load_settings(settings_file()); }
Result<TransferPolicy> StateDirectory::load_transfer_policy() const {
  return vqx::load_transfer_policy(transfer_policy_file());
}
Result<std::optional<ManagedPolicy>> StateDirectory::load_managed_policy() const {
  return vqx::load_managed_policy(managed_policy_file());
}
Result<AgentRuntimeStatus> StateDirectory::load_status() const { return vqx::load_status(status_file()); }
// Any load error becomes a default-constructed status, so a caller that must tell a missing file
// from an unreadable one has to use load_status.
AgentRuntimeStatus StateDirectory::status_or_default() const {
  auto loaded = load_status();
  return loaded.has_value() ? std::move(loaded).value() : AgentRuntimeStatus{};
}
Result<std::optional<BackupTiming>> StateDirectory::load_backup_timing() const {
  return vqx::load_backup_timing(backup_timing_file());
}
Result<BackupProgress> StateDirectory::load_backup_progress() const {
  return vqx::load_backup_progress(backup_progress_file());
}
Result<std::optional<RecoveryReadyEvidence>> StateDirectory::load_recovery_ready() const {
  return vqx::load_recovery_ready(recovery_ready_file());
}
Result<SpoolSettings> StateDirectory::load_spool_settings() const {
  return vqx::load_spool_settings(spool_settings_file());
}

// When several files are bad, the order of the loads decides which error the caller sees: a
// settings error hides one in either policy.
Result<EffectivePolicies> StateDirectory::load_effective_policies() const {
  VQX_TRY(AgentSettings settings, load_settings());
  VQX_TRY(TransferPolicy policy, load_transfer_policy());
  VQX_TRY(const auto managed, load_managed_policy());
  // An empty optional means there is nothing to impose, and the local values pass through as
  // loaded. The result is not saved here, so the files keep the local choices and a later change
  // of the managed policy starts from them again.
  if (managed) managed->apply(settings, policy);
  return EffectivePolicies{std::move(settings), std::move(policy)};
}

// The argument's type selects both the file and its writer, so a call cannot pair a record with
// another record's file name. A new record type needs its own overload and path accessor.
Result<void> StateDirectory::save(const AgentSettings& settings) const {
  return save_settings(settings_file(), settings);
}
Result<void> StateDirectory::save(const TransferPolicy& policy) const {
  return save_transfer_policy(transfer_policy_file(), policy);
}
Result<void> StateDirectory::save(const AgentRuntimeStatus& status) const { return save_status(status_file(), status); }
Result<void> StateDirectory::save(const BackupTiming& timing) const {
  return save_backup_timing(backup_timing_file(), timing);
}
Result<void> StateDirectory::save(const BackupProgress& progress) const {
  return save_backup_progress(backup_progress_file(), progress);
}
Result<void> StateDirectory::save(const RecoveryReadyEvidence& evidence) const {
  return save_recovery_ready(recovery_ready_file(), evidence);
}
Result<void> StateDirectory::save(const SpoolSettings& settings) const {
  return save_spool_settings(spool_settings_file(), settings);
}

void StateDirectory::remove_recovery_ready() const {
  std::error_code ignored;
  // The error_code overload keeps a filesystem error from being thrown, and a missing file is no
  // error to it. The file may still be there after a failed removal, so returning from here does
  // not prove that it is gone.
  std::filesystem::remove(recovery_ready_file(), ignored);
}

// The path operator adds a separator only where one is needed: the roots "/a" and "/a/" both give
// "/a/config.json". The names must stay relative, since joining an absolute one would discard the
// root.
std::filesystem::path StateDirectory::config_file() const { return root_ / kConfigFileName; }
std::filesystem::path StateDirectory::settings_file() const { return root_ / kSettingsFileName; }
std::filesystem::path StateDirectory::transfer_policy_file() const { return root_ / kTransferPolicyFileName; }
std::filesystem::path StateDirectory::managed_policy_file() const { return root_ / kManagedPolicyFileName; }
std::filesystem::path StateDirectory::status_file() const { return root_ / kStatusFileName; }
std::filesystem::path StateDirectory::backup_timing_file() const { return root_ / kBackupTimingFileName; }
std::filesystem::path StateDirectory::backup_progress_file() const { return root_ / kBackupProgressFileName; }
std::filesystem::path StateDirectory::recovery_ready_file() const { return root_ / kRecoveryReadyFileName; }
std::filesystem::path StateDirectory::spool_settings_file() const { return root_ / kSpoolSettingsFileName; }
std::filesystem::path StateDirectory::pending_fleet_update_file() const {
  return root_ / kPendingFleetUpdateFileName;
}
std::filesystem::path StateDirectory::executed_commands_file() const { return root_ / kExecutedCommandsFileName; }
std::filesystem::path StateDirectory::backup_lock_file() const { return root_ / kBackupLockFileName; }
std::filesystem::path StateDirectory::cancel_marker_file() const { return root_ / kCancelMarkerFileName; }
// Like the file accessors, this only builds a path; it neither creates the directory nor tells
// whether it exists.
std::filesystem::path StateDirectory::spool_directory() const { return root_ / kSpoolDirectoryName; }
std::filesystem::path StateDirectory::updates_directory() const { return root_ / kUpdatesDirectoryName; }

bool StateDirectory::names_config_file(std::string_view path) {
  const std::string_view name = kConfigFileName;
  // The size test must come first: for a path as short as the name, the index would wrap below
  // zero. "/a/config.json" has 14 characters and the name 11, so index 2 is checked and holds the
  // slash. "/a/my-config.json" has a hyphen there and is refused, and so is a bare "config.json",
  // which has no slash.
  return path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/';
}

}  // namespace vqx
