// backup-all and backup end to end: the real vqx-agent, enrolled against a
// running vqx-testservice whose simulated target verifies every recovery
// point, records each run in the files the application reads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backup/backup_lock.h"
#include "config/state_directory.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

using test::pseudo_random;

// One service with one simulated target; each test enrolls a fresh agent.
class BackupAll : public test::EnrolledAgentTest {
 protected:
  test::ProgramResult backup_all(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"backup-all", "--state", state_.string(), "--trust", trust()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return agent(std::move(arguments));
  }

  std::filesystem::path folder(const std::string& name, std::size_t files) const {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path / "inner");
    for (std::size_t i = 0; i < files; ++i) {
      test::write_file(path / (i % 2 ? "inner" : "") / ("f" + std::to_string(i)), pseudo_random(50'000, i + 7));
    }
    return path;
  }

  void configure(const std::vector<std::filesystem::path>& sources) const {
    AgentSettings settings;
    settings.enabled = true;
    for (const auto& s : sources) settings.sources.push_back(s.string());
    ASSERT_TRUE(save_settings(state_ / kSettingsFileName, settings).has_value());
  }

  AgentRuntimeStatus status() const { return load_status(state_ / kStatusFileName).value(); }
  BackupProgress progress() const { return load_backup_progress(state_ / kBackupProgressFileName).value(); }
  std::string timing_outcome() const {
    const auto timing = load_backup_timing(state_ / kBackupTimingFileName).value();
    return timing ? timing->outcome : "<none>";
  }
  std::size_t prepared_snapshots() const {
    const auto spool = state_ / kSpoolDirectoryName;
    if (!std::filesystem::exists(spool)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(spool), {}));
  }

};

TEST_F(BackupAll, BacksUpEveryFolderAndRecordsARecoveryReadyRun) {
  configure({folder("documents", 4), folder("empty", 0)});
  const auto result = backup_all();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const auto s = status();
  EXPECT_EQ(s.state, "connected");
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.message, "2 configured folders completed with signed zero-error verification for non-empty data. Recovery Ready.");
  EXPECT_FALSE(s.last_error.has_value());
  ASSERT_TRUE(s.last_backup_at.has_value());
  ASSERT_TRUE(s.last_backup_attempt_at.has_value());
  // The earliest verified capture time, which is after the attempt began.
  EXPECT_GE(*parse_rfc3339(*s.last_backup_at), *parse_rfc3339(*s.last_backup_attempt_at));

  const auto p = progress();
  EXPECT_EQ(p.phase, "completed");
  EXPECT_EQ(p.last_progress_at, s.last_backup_at);
  EXPECT_EQ(timing_outcome(), "completed");
  const auto evidence = load_recovery_ready(state_ / kRecoveryReadyFileName).value();
  ASSERT_TRUE(evidence.has_value());
  EXPECT_EQ(evidence->files_checked, 4u);
  EXPECT_EQ(evidence->errors, 0u);
  EXPECT_EQ(prepared_snapshots(), 0u);  // verified snapshots leave the spool
}

TEST_F(BackupAll, OnlyEmptyFoldersMakeAnEmptyBackupAndDropOldEvidence) {
  configure({folder("documents", 1)});
  ASSERT_EQ(backup_all().exit_status, 0);
  ASSERT_TRUE(std::filesystem::exists(state_ / kRecoveryReadyFileName));

  configure({folder("empty", 0)});
  const auto result = backup_all();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(status().message, "1 configured folder completed successfully as an empty backup; no files were found after exclusions.");
  EXPECT_FALSE(std::filesystem::exists(state_ / kRecoveryReadyFileName));
}

TEST_F(BackupAll, RefusesWithoutFoldersOrWhileAnotherRunHoldsTheLockAndWritesNothing) {
  const auto no_folders = backup_all();
  EXPECT_EQ(no_folders.exit_status, 1);
  EXPECT_EQ(no_folders.err, "VQX Agent: Choose at least one folder in VQX Agent before starting a backup\n");
  EXPECT_FALSE(std::filesystem::exists(state_ / kBackupTimingFileName));
  EXPECT_FALSE(std::filesystem::exists(state_ / kBackupProgressFileName));

  configure({folder("documents", 1)});
  const std::string status_before = test::read_file(state_ / kStatusFileName);
  auto held = backup::try_backup_process_lock(state_).value();
  ASSERT_TRUE(held.has_value());
  const auto busy = backup_all();
  EXPECT_EQ(busy.err, "VQX Agent: Another VQX backup is already active\n");
  EXPECT_EQ(test::read_file(state_ / kStatusFileName), status_before);
}

TEST_F(BackupAll, ACancelledRunIsRecordedAndItsSnapshotRemoved) {
  configure({folder("documents", 2)});
  // A worker started for the fleet keeps the marker its starter left.
  test::write_file(state_ / kCancelMarkerFileName, "2026-01-05T10:20:30+00:00");
  const auto result = backup_all({"--fleet-managed"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "VQX Agent: The VQX backup was stopped by an authorized fleet command\n");
  const auto s = status();
  EXPECT_EQ(s.state, "attention");
  EXPECT_EQ(s.message, "The latest backup attempt did not complete.");
  EXPECT_EQ(s.last_error, "The VQX backup was stopped by an authorized fleet command");
  EXPECT_FALSE(s.active);
  EXPECT_EQ(progress().phase, "cancelled");
  EXPECT_EQ(timing_outcome(), "cancelled");
  EXPECT_EQ(prepared_snapshots(), 0u);

  // Without --fleet-managed a leftover marker is cleared and the run goes through.
  const auto again = backup_all();
  EXPECT_EQ(again.exit_status, 0) << again.err;
}

TEST_F(BackupAll, AServiceFailureKeepsThePreparedSnapshotForTheNextRun) {
  configure({folder("documents", 2)});
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  const auto failed = backup_all();
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "VQX Agent: The VQX encrypted beta relay is not enabled\n");
  EXPECT_EQ(status().state, "attention");
  EXPECT_EQ(progress().phase, "failed");
  EXPECT_EQ(timing_outcome(), "failed");
  EXPECT_EQ(prepared_snapshots(), 1u);

  test::set_service_faults(*service_, {});
  const auto resumed = backup_all();
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  EXPECT_TRUE(progress().resumed_preparation);
  EXPECT_EQ(prepared_snapshots(), 0u);
}

TEST_F(BackupAll, BackupOfOneFolderPrintsTheTransferLineAndRecordsNothing) {
  const auto result = agent({"backup", "--source", folder("documents", 3).string(), "--state", state_.string(),
                             "--trust", trust()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("VQX encrypted transfer complete: ")) << result.out;
  EXPECT_TRUE(result.out.ends_with("status verified; Recovery Ready.\n")) << result.out;
  EXPECT_FALSE(std::filesystem::exists(state_ / kBackupTimingFileName));
  EXPECT_FALSE(std::filesystem::exists(state_ / kRecoveryReadyFileName));
  EXPECT_EQ(prepared_snapshots(), 0u);
}

}  // namespace
}  // namespace vqx
