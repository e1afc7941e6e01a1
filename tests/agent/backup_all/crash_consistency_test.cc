// backup-all killed with SIGKILL at chosen points of a run, each reached by
// watching the run's own state (its spool and progress file) while a fault
// of the test service holds the run at that point; no timed guesses. After
// every kill the state files still decode, no lock or marker blocks the next
// run, the liveness repair records the interrupted run, and the next run
// reaches Recovery Ready with the target having checked every file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "agent/backup/backup_lock.h"
#include "agent/backup/backup_worker.h"
#include "config/agent_config.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "snapshot/spool_cleanup.h"
#include "snapshot/spool_layout.h"
#include "state/state_directory.h"
#include "support/background_agent.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"

namespace vqx {
namespace {

// Enough small files that the walk spends a while between its objects, so
// a poll on a loaded machine still lands between them.
constexpr std::size_t kSmallFiles = 240;
constexpr std::size_t kLargeFiles = 2;
constexpr std::size_t kLargeSize = 3'000'000;

class CrashConsistency : public test::EnrolledAgentTest {
 protected:
  void SetUp() override {
    EnrolledAgentTest::SetUp();
    write_small_files();
    for (std::size_t i = 0; i < kLargeFiles; ++i) {
      test::write_file(source_ / ("large" + std::to_string(i)), test::pseudo_random(kLargeSize, i + 900));
    }
    AgentSettings settings;
    settings.enabled = true;
    settings.sources = {source_.string()};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
  }

  void write_small_files() const {
    std::filesystem::create_directories(source_ / "small" / "nested");
    for (std::size_t i = 0; i < kSmallFiles; ++i) {
      test::write_file(source_ / "small" / (i % 3 ? "" : "nested") / ("s" + std::to_string(i)),
                       test::pseudo_random(1'000 + i * 37, static_cast<unsigned>(i) + 11));
    }
  }

  std::string progress_phase() const {
    const auto progress = StateDirectory(state_).load_backup_progress();
    return progress.has_value() ? progress->phase : "";
  }

  // Snapshot folders of the spool, and how many objects the unfinished ones hold.
  std::vector<std::filesystem::path> snapshot_folders() const {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(StateDirectory(state_).spool_directory(), ec)) {
      if (valid_snapshot_directory_name(entry.path().filename().native())) found.push_back(entry.path());
    }
    return found;
  }
  std::size_t unfinished_objects() const {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& folder : snapshot_folders()) {
      if (std::filesystem::exists(folder / kInventoryFileName)) continue;
      for (auto it = std::filesystem::directory_iterator(folder / kObjectsDirectoryName, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
      }
    }
    return count;
  }

  // Starts backup-all, waits until `reached` holds, then kills it. False when the run ended first.
  bool kill_when(const std::function<bool()>& reached) {
    test::BackgroundAgent run({"backup-all", "--state", state_.string(), "--trust", trust()}, environment(),
                              dir_ / "err.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!reached()) {
      if (run.wait_for_exit(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.stop(SIGKILL);
    return true;
  }

  // What must hold after every kill, before anything repairs it.
  void expect_state_survived(const char* point) const {
    EXPECT_TRUE(StateDirectory(state_).load_status().has_value()) << point;
    EXPECT_TRUE(StateDirectory(state_).load_backup_progress().has_value()) << point;
    EXPECT_TRUE(StateDirectory(state_).load_backup_timing().has_value()) << point;
    EXPECT_TRUE(StateDirectory(state_).load_settings().has_value()) << point;
    EXPECT_TRUE(StateDirectory(state_).load_config().has_value()) << point;
    EXPECT_FALSE(backup::backup_worker_is_active(state_).value()) << point;
    EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).cancel_marker_file())) << point;
  }

  void expect_repaired_as_interrupted(const char* point) const {
    ASSERT_TRUE(backup::repair_backup_liveness(state_, utc_now()).has_value()) << point;
    const auto status = StateDirectory(state_).load_status().value();
    EXPECT_FALSE(status.active) << point;
    EXPECT_EQ(status.state, "attention") << point;
    EXPECT_EQ(status.last_error, "The previous VQX backup process ended unexpectedly.") << point;
    EXPECT_EQ(StateDirectory(state_).load_backup_timing().value()->outcome, "interrupted") << point;
    EXPECT_EQ(progress_phase(), "failed") << point;
  }

  // Time passes: what the killed run left is older than any settling period,
  // and a prepared snapshot that can never be resumed (its unchanged files came
  // from the file index) is past the grace after which a later run removes it.
  void let_time_pass() const {
    const auto then = static_cast<std::int64_t>(::time(nullptr)) - kInterruptedSnapshotGraceSeconds - 60;
    const struct timeval times[2] = {{then, 0}, {then, 0}};
    for (const auto& folder : snapshot_folders()) ::lutimes(folder.c_str(), times);
  }

  void expect_next_run_recovers(const char* point, bool spool_left_empty = true) const {
    const auto result = agent({"backup-all", "--state", state_.string(), "--trust", trust()});
    ASSERT_EQ(result.exit_status, 0) << point << ": " << result.err;
    const auto status = StateDirectory(state_).load_status().value();
    EXPECT_EQ(status.state, "connected") << point;
    EXPECT_TRUE(status.message.ends_with("Recovery Ready.")) << point << ": " << status.message;
    // The target decrypted and checked every chunk of every file against the manifest.
    const auto evidence = StateDirectory(state_).load_recovery_ready().value();
    ASSERT_TRUE(evidence.has_value()) << point;
    const auto [files, bytes] = source_totals();
    EXPECT_EQ(evidence->files_checked, files) << point;
    EXPECT_EQ(evidence->bytes_checked, bytes) << point;
    if (spool_left_empty) {
      EXPECT_TRUE(snapshot_folders().empty()) << point << ": the killed run's snapshot folder was left behind";
    }
  }

  std::pair<std::uint64_t, std::uint64_t> source_totals() const {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source_)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      bytes += entry.file_size();
    }
    return {files, bytes};
  }

  std::filesystem::path source_ = dir_ / "source";
};

struct KillPoint {
  const char* name;
  const char* what;
  std::map<std::string, std::string> faults;  // what holds the run at the point
};

// Test listings and failures name the point, not the struct's bytes.
void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.what; }

const KillPoint kKillPoints[] = {
    {"DuringTheWalk", "during the walk", {}},
    {"BetweenObjects", "between objects, halfway through the walk", {}},
    {"DuringUploads", "during uploads",
     {{"relay-upload-status", "503"}, {"relay-upload-failures", "100000"}, {"relay-upload-retry-after", "1"}}},
    {"DuringTheCommit", "during the commit", {{"relay-commit-not-yet", "100000"}}},
    {"WhileWaitingForVerification", "while waiting for verification", {{"relay-pending-polls", "100000"}}},
};

// One kill point per test, so the points run side by side.
class KillPointTest : public CrashConsistency, public ::testing::WithParamInterface<KillPoint> {
 protected:
  bool reached(std::string_view name) const {
    if (name == "DuringTheWalk") return unfinished_objects() >= 1;
    if (name == "BetweenObjects") return unfinished_objects() >= kSmallFiles / 2;
    if (name == "DuringUploads") return progress_phase() == "uploading";
    if (name == "DuringTheCommit") return progress_phase() == "committing";
    return progress_phase() == "verifying";
  }
};

TEST_P(KillPointTest, LeavesAStateTheNextRunRecoversFrom) {
  const KillPoint& point = GetParam();
  test::set_service_faults(*service_, point.faults);
  ASSERT_TRUE(kill_when([&] { return reached(point.name); }))
      << point.what << ": the run ended before the point was reached: " << test::read_file(dir_ / "err.txt");
  test::set_service_faults(*service_, {});
  expect_state_survived(point.what);
  expect_repaired_as_interrupted(point.what);
  let_time_pass();
  expect_next_run_recovers(point.what);
}

INSTANTIATE_TEST_SUITE_P(CrashConsistency, KillPointTest, ::testing::ValuesIn(kKillPoints),
                         [](const auto& info) { return std::string(info.param.name); });

// A kill between writing snapshot.json and resume.json leaves a prepared
// snapshot without its resume record; the next run must neither trust nor
// trip over it.
TEST_F(CrashConsistency, APreparedSnapshotWithoutItsResumeRecordIsPreparedAfresh) {
  test::set_service_faults(*service_, {{"directory", "relay-off"}});
  ASSERT_EQ(agent({"backup-all", "--state", state_.string(), "--trust", trust()}).exit_status, 1);
  test::set_service_faults(*service_, {});
  const auto kept = snapshot_folders();
  ASSERT_EQ(kept.size(), 1u);
  std::filesystem::remove(kept.front() / kResumeFileName);
  let_time_pass();
  // The snapshot without its resume record stays for its 24 hours, like any prepared one.
  expect_next_run_recovers("without resume.json", false);
}

}  // namespace
}  // namespace vqx
