/*
 * Checks the directory that holds the agent's local records: which file each record lives in, what
 * loading gives when a file is absent, and how saving, loading and the managed policy work
 * together. Saving picks the file by the record's type, validates the record and creates the
 * directory when needed, while loading creates nothing. The effective policies are computed from
 * the stored records at load time and are not written back. Each test that touches the disk uses
 * its own temporary directory.
 */
#include "state/state_directory.h"

#include <gtest/gtest.h>

#include "settings/managed_policy.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// The names are part of the state directory's contract with the application
// and with earlier installations: they never change.
TEST(StateDirectory, EveryFileHasItsFixedNameDirectlyInTheDirectory) {
  // The accessors just compose paths, so this root need not exist.
  const StateDirectory state("/state");
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {state.config_file(), "config.json"},
      {state.settings_file(), "settings.json"},
      {state.transfer_policy_file(), "transfer-policy.json"},
      {state.managed_policy_file(), "managed-policy.json"},
      {state.status_file(), "status.json"},
      {state.backup_timing_file(), "backup-timing.json"},
      {state.backup_progress_file(), "backup-progress.json"},
      {state.recovery_ready_file(), "recovery-ready.json"},
      {state.spool_settings_file(), "spool-settings.json"},
      {state.pending_fleet_update_file(), "pending-fleet-update.json"},
      {state.executed_commands_file(), "fleet-commands.json"},
      {state.backup_lock_file(), "backup-worker.lock"},
      {state.cancel_marker_file(), "cancel-backup"},
      {state.spool_directory(), "spool"},
      {state.updates_directory(), "updates"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(path, std::filesystem::path("/state") / name);
}

// Absent files are treated in three ways. Settings, transfer policy, status, progress and spool
// settings load as default values; managed policy, backup timing and recovery evidence load as an
// empty optional; the configuration is an Io error, because an agent without one is not enrolled.
TEST(StateDirectory, AnEmptyDirectoryGivesTheDefaultsOrNothing) {
  TempDir dir;
  const StateDirectory state(dir / "state");
  EXPECT_EQ(state.load_settings().value(), AgentSettings{});
  EXPECT_EQ(state.load_transfer_policy().value(), TransferPolicy{});
  EXPECT_FALSE(state.load_managed_policy().value().has_value());
  EXPECT_EQ(state.load_status().value(), AgentRuntimeStatus{});
  EXPECT_FALSE(state.load_backup_timing().value().has_value());
  EXPECT_EQ(state.load_backup_progress().value(), BackupProgress{});
  EXPECT_FALSE(state.load_recovery_ready().value().has_value());
  EXPECT_EQ(state.load_spool_settings().value(), SpoolSettings{});
  EXPECT_TRUE(state.load_config().error().is(ErrorKind::Io));
  EXPECT_FALSE(state.enrolled());
  EXPECT_FALSE(std::filesystem::exists(state.root())) << "loading creates nothing";
}

TEST(StateDirectory, EachRecordIsSavedAtomicallyUnderItsOwnNameAndLoadsBack) {
  TempDir dir;
  const StateDirectory state(dir / "state");
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {"/Users/me/Documents"};
  TransferPolicy policy;
  policy.retry_attempts = 5;
  AgentRuntimeStatus status;
  status.state = "connected";
  BackupTiming timing{.started_at = "2026-01-05T10:20:30+00:00", .elapsed_seconds = 7, .outcome = "completed"};
  BackupProgress progress;
  progress.phase = "uploading";
  RecoveryReadyEvidence evidence{.commit_id = "commit-1", .target_device_id = "dev_target",
                                 .verified_at = "2026-01-05T10:20:30+00:00"};
  ASSERT_TRUE(state.save(settings).has_value());
  ASSERT_TRUE(state.save(policy).has_value());
  ASSERT_TRUE(state.save(status).has_value());
  ASSERT_TRUE(state.save(timing).has_value());
  ASSERT_TRUE(state.save(progress).has_value());
  ASSERT_TRUE(state.save(evidence).has_value());
  ASSERT_TRUE(state.save(SpoolSettings{.ceiling_mib = 64}).has_value());

  // The saves above created this directory, since the temporary directory started without it. It
  // is open to its owner alone, as are the files in it.
  EXPECT_EQ(test::file_mode(state.root()), 0700u);
  for (const auto& file : {state.settings_file(), state.transfer_policy_file(), state.status_file(),
                           state.backup_timing_file(), state.backup_progress_file(), state.recovery_ready_file(),
                           state.spool_settings_file()}) {
    EXPECT_EQ(test::file_mode(file), 0600u) << file;
    EXPECT_EQ(test::read_file(file).back(), '\n') << file;
  }
  EXPECT_EQ(state.load_settings().value(), settings);
  EXPECT_EQ(state.load_transfer_policy().value(), policy);
  EXPECT_EQ(state.load_status().value(), status);
  EXPECT_EQ(state.load_backup_timing().value(), timing);
  EXPECT_EQ(state.load_backup_progress().value(), progress);
  EXPECT_EQ(state.load_recovery_ready().value(), evidence);
  EXPECT_EQ(state.load_spool_settings().value().ceiling_mib, 64u);

  // After removal, loading gives an empty optional, the same as when no evidence was ever saved.
  state.remove_recovery_ready();
  EXPECT_FALSE(state.load_recovery_ready().value().has_value());
  state.remove_recovery_ready();  // a second time: nothing to remove, nothing fails
}

TEST(StateDirectory, AnInvalidRecordIsRefusedAndNothingIsWritten) {
  TempDir dir;
  const StateDirectory state(dir / "state");
  AgentSettings settings;
  // The interval of 14 minutes makes the record invalid. Validation comes before the write, so no
  // settings file appears and a caller may rely on a stored record having passed it.
  settings.interval_minutes = 14;
  EXPECT_EQ(state.save(settings).error().display(), "VQX Agent folder and schedule settings are invalid");
  EXPECT_FALSE(std::filesystem::exists(state.settings_file()));
}

TEST(StateDirectory, TheEffectivePoliciesAreTheUserRecordsWithTheManagedPolicyApplied) {
  TempDir dir;
  const StateDirectory state(dir / "state");
  AgentSettings settings;
  settings.enabled = true;
  ASSERT_TRUE(state.save(settings).has_value());
  ManagedPolicy managed;
  managed.repository_id = "repo-1";
  managed.revision = "r1";
  managed.issued_at = "2026-01-05T10:20:30Z";
  managed.automatic_backups_enabled = false;
  managed.bandwidth_limit_kib_per_second = 512;
  ASSERT_TRUE(save_managed_policy(state.managed_policy_file(), managed).has_value());

  // The user's enabled setting of true is overridden to false and the limit becomes 512, although
  // no transfer policy was saved: the managed values are laid over the defaults in that case.
  const auto policies = state.load_effective_policies().value();
  EXPECT_FALSE(policies.settings.enabled);
  EXPECT_EQ(policies.transfer_policy.bandwidth_limit_kib_per_second, 512u);
  EXPECT_TRUE(state.load_settings().value().enabled) << "nothing is saved";

  // A malformed file is an error, unlike an absent one. Falling back to defaults here would
  // silently drop the user's choices.
  test::write_file(state.transfer_policy_file(), "not json");
  EXPECT_EQ(state.load_effective_policies().error().display(), "VQX Agent local settings are malformed");
}

}  // namespace
}  // namespace vqx
