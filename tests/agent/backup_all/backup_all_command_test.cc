// backup-all and backup end to end: the real vqx-agent, enrolled against a
// running vqx-testservice whose simulated target verifies every recovery
// point, records each run in the files the application reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/backup/backup_lock.h"
#include "agent/cli/command.h"
#include "config/agent_config.h"
#include "os/utc_time.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "snapshot/spool_layout.h"
#include "state/state_directory.h"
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
  // Extra arguments follow the common ones, so a test names only what differs, such as
  // --fleet-managed.
  test::ProgramResult backup_all(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"backup-all", "--state", state_.string(), "--trust", trust()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return agent(std::move(arguments));
  }

  // Even-numbered files go to the top and odd ones into inner: four files give f0 and f2 above, f1
  // and f3 below. With zero files the folder still contains the empty directory inner, so it is a
  // tree without files rather than a bare folder.
  std::filesystem::path folder(const std::string& name, std::size_t files) const {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path / "inner");
    for (std::size_t i = 0; i < files; ++i) {
      // The seed depends only on the index, so files within a folder differ, while the same index
      // gives the same bytes in every folder and test. Chunks can therefore already be at the
      // target when a test starts.
      test::write_file(path / (i % 2 ? "inner" : "") / ("f" + std::to_string(i)), pseudo_random(50'000, i + 7));
    }
    return path;
  }

  void configure(const std::vector<std::filesystem::path>& sources) const {
    AgentSettings settings;
    settings.enabled = true;
    for (const auto& s : sources) settings.sources.push_back(s.string());
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
  }

  AgentRuntimeStatus status() const { return StateDirectory(state_).load_status().value(); }
  BackupProgress progress() const { return StateDirectory(state_).load_backup_progress().value(); }
  std::string timing_outcome() const {
    const auto timing = StateDirectory(state_).load_backup_timing().value();
    return timing ? timing->outcome : "<none>";
  }
  std::vector<std::filesystem::path> snapshot_directories() const {
    std::vector<std::filesystem::path> found;
    const auto spool = StateDirectory(state_).spool_directory();
    if (!std::filesystem::exists(spool)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(spool)) {
      if (valid_snapshot_directory_name(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
  }
  std::size_t prepared_snapshots() const { return snapshot_directories().size(); }
  std::vector<std::filesystem::path> file_indexes() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(StateDirectory(state_).spool_directory())) {
      if (entry.path().filename().string().starts_with("file-index-")) found.push_back(entry.path());
    }
    return found;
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
  const auto evidence = StateDirectory(state_).load_recovery_ready().value();
  ASSERT_TRUE(evidence.has_value());
  EXPECT_EQ(evidence->files_checked, 4u);
  EXPECT_EQ(evidence->errors, 0u);
  EXPECT_EQ(prepared_snapshots(), 0u);  // verified snapshots leave the spool
}

TEST_F(BackupAll, OnlyEmptyFoldersMakeAnEmptyBackupAndDropOldEvidence) {
  configure({folder("documents", 1)});
  ASSERT_EQ(backup_all().exit_status, 0);
  ASSERT_TRUE(std::filesystem::exists(StateDirectory(state_).recovery_ready_file()));

  configure({folder("empty", 0)});
  const auto result = backup_all();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(status().message, "1 configured folder completed successfully as an empty backup; no files were found after exclusions.");
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).recovery_ready_file()));
}

TEST_F(BackupAll, RefusesWithoutFoldersOrWhileAnotherRunHoldsTheLockAndWritesNothing) {
  const auto no_folders = backup_all();
  EXPECT_EQ(no_folders.exit_status, 1);
  EXPECT_EQ(no_folders.err, "VQX Agent: Choose at least one folder in VQX Agent before starting a backup\n");
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).backup_timing_file()));
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).backup_progress_file()));

  configure({folder("documents", 1)});
  const StateDirectory state(state_);
  const std::string status_before = test::read_file(state.status_file());
  auto held = backup::try_backup_process_lock(state).value();
  ASSERT_TRUE(held.has_value());
  const auto busy = backup_all();
  EXPECT_EQ(busy.err, "VQX Agent: Another VQX backup is already active\n");
  EXPECT_EQ(test::read_file(state.status_file()), status_before);
}

// A secret store that cannot be opened fails the run after it began, so the
// failure is recorded like any other and the status does not stay active.
TEST_F(BackupAll, ASecretStoreThatCannotBeOpenedIsRecordedAsAFailedRun) {
  configure({folder("documents", 1)});
  Env env([]() -> Result<std::unique_ptr<SecretStore>> { return AgentError::identity("The secret store is locked"); });
  const std::vector<std::string> arguments = {"backup-all", "--state", state_.string(), "--trust", trust()};
  std::ostringstream out;
  const auto result = cli::run(arguments, out, -1, env);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error(), AgentError::identity("The secret store is locked"));
  const auto s = status();
  EXPECT_EQ(s.state, "attention");
  EXPECT_EQ(s.last_error, "The secret store is locked");
  EXPECT_FALSE(s.active);
  EXPECT_EQ(progress().phase, "failed");
  EXPECT_EQ(timing_outcome(), "failed");
}

TEST_F(BackupAll, ACancelledRunIsRecordedAndItsSnapshotRemoved) {
  configure({folder("documents", 2)});
  // A worker started for the fleet keeps the marker its starter left.
  test::write_file(StateDirectory(state_).cancel_marker_file(), "2026-01-05T10:20:30+00:00");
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
  // With this fault the run gets through preparation and fails at the service, which is why a
  // finished snapshot is left to resume from.
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  const auto failed = backup_all();
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "VQX Agent: The VQX encrypted beta relay is not enabled\n");
  EXPECT_EQ(status().state, "attention");
  EXPECT_EQ(progress().phase, "failed");
  EXPECT_EQ(timing_outcome(), "failed");
  EXPECT_EQ(prepared_snapshots(), 1u);

  // An empty map clears the faults. The service is shared by the tests of this class, so a fault
  // left on would reach the later ones too.
  test::set_service_faults(*service_, {});
  const auto resumed = backup_all();
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  // The flag shows that the second run took up the kept snapshot; success alone could also come
  // from preparing everything anew.
  EXPECT_TRUE(progress().resumed_preparation);
  EXPECT_EQ(prepared_snapshots(), 0u);
}

TEST_F(BackupAll, BackupOfOneFolderPrintsTheTransferLineAndRecordsNothing) {
  const auto result = agent({"backup", "--source", folder("documents", 3).string(), "--state", state_.string(),
                             "--trust", trust()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("VQX encrypted transfer complete: ")) << result.out;
  EXPECT_TRUE(result.out.ends_with("status verified; Recovery Ready.\n")) << result.out;
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).backup_timing_file()));
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).recovery_ready_file()));
  EXPECT_EQ(prepared_snapshots(), 0u);
}

// Files changed in the instant a backup reads them are never trusted later; this
// waits (with a deadline) until the folder's last change lies two seconds back.
void wait_until_settled(const std::filesystem::path& folder) {
  std::int64_t latest = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat status {};
    // The change time is used because, unlike the modification time, a program cannot set it back.
    // lstat looks at a link itself and not at its target.
    ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
    latest = std::max<std::int64_t>(latest, status.st_ctim.tv_sec);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both sides are whole seconds, so the loop asks for one more than two. A change at 100.9 is
  // stored as 100 and the loop ends at 103, at least 2.1 s later; stopping at 102 could leave only
  // 1.1 s.
  while (utc_now().seconds <= latest + 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// "complete: 5 uploaded, 0 reused" gives {5, 0}. Output without such a line gives {-1, -1}, which
// no real count can equal.
std::pair<int, int> uploaded_and_reused(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("complete: ([0-9]+) uploaded, ([0-9]+) reused"))) return {-1, -1};
  return {std::stoi(match[1]), std::stoi(match[2])};
}

TEST_F(BackupAll, UnchangedFilesAreNotReadAgainAndATargetThatLostItsObjectsIsRepaired) {
  const auto documents = folder("documents", 4);
  wait_until_settled(documents);
  const auto backup = [&] {
    return agent({"backup", "--source", documents.string(), "--state", state_.string(), "--trust", trust()});
  };
  const auto first = backup();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const auto [uploaded, reused] = uploaded_and_reused(first.out);
  const int objects = uploaded + reused;  // chunks other tests stored may be held already
  ASSERT_GT(uploaded, 0);
  ASSERT_EQ(file_indexes().size(), 1u);
  struct stat index_status {};
  ASSERT_EQ(::lstat(file_indexes()[0].c_str(), &index_status), 0);
  EXPECT_EQ(index_status.st_mode & 0777, 0600u);

  // A backup that stops before its transfer keeps what it prepared: only the
  // manifest was written, every file came from the index.
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  ASSERT_EQ(backup().exit_status, 1);
  test::set_service_faults(*service_, {});
  ASSERT_EQ(prepared_snapshots(), 1u);
  const auto objects_directory = snapshot_directories()[0] / kObjectsDirectoryName;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(objects_directory), {}), 1);

  // The target loses every object it held; the next backup (which cannot reuse
  // a snapshot missing its objects) reads the lost chunks back from the source.
  const auto config = StateDirectory(state_).load_config().value();
  std::filesystem::remove_all(service_dir() / "relay" / config.repository_id);
  const auto repaired = backup();
  ASSERT_EQ(repaired.exit_status, 0) << repaired.err;
  EXPECT_TRUE(repaired.out.ends_with("status verified; Recovery Ready.\n")) << repaired.out;
  EXPECT_EQ(uploaded_and_reused(repaired.out), std::make_pair(objects, 0));

  const auto unchanged = backup();
  ASSERT_EQ(unchanged.exit_status, 0) << unchanged.err;
  EXPECT_EQ(uploaded_and_reused(unchanged.out), std::make_pair(1, objects - 1));
}

}  // namespace
}  // namespace vqx
