// backup-all with a spool ceiling far below the source: the walk hands its
// new objects to the target in segments and removes them from the spool, the
// whole snapshot is committed once and reaches Recovery Ready; killed at
// points across the segments, the next run completes without sending again
// what the target already holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "agent/backup/backup_worker.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "settings/spool_settings.h"
#include "state/state_directory.h"
#include "support/background_agent.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"

namespace vqx {
namespace {

constexpr std::size_t kFiles = 5;
constexpr std::size_t kFileSize = 5'000'000;  // 25 MB in all against a ceiling of 8 MiB

class SpoolSegments : public test::EnrolledAgentTest {
 protected:
  void SetUp() override {
    EnrolledAgentTest::SetUp();
    // Content of this test alone (the suite's tests share one repository and
    // its relay), and the same on every run, so each test cuts the same
    // number of objects and its kill point falls where it says.
    std::filesystem::create_directories(source_);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const unsigned seed =
        static_cast<unsigned>(std::hash<std::string>{}(std::string(test->test_suite_name()) + "." + test->name()));
    for (std::size_t i = 0; i < kFiles; ++i) {
      test::write_file(source_ / ("file" + std::to_string(i)), test::pseudo_random(kFileSize, seed + i));
    }
    AgentSettings settings;
    settings.enabled = true;
    settings.sources = {source_.string()};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
    ASSERT_TRUE(StateDirectory(state_).save(SpoolSettings{.ceiling_mib = 8}).has_value());
    relay_before_ = relay_objects();
  }

  // The objects the test service's relay holds, by name, with their inode
  // (an object stored again is a new file).
  std::map<std::string, ino_t> relay_objects() const {
    std::map<std::string, ino_t> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(service_dir() / "relay", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      struct stat status {};
      if (name.starts_with(".") || ::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
      found.emplace(name, status.st_ino);
    }
    return found;
  }
  std::size_t new_relay_objects() const { return relay_objects().size() - relay_before_.size(); }

  test::ProgramResult backup_all() const { return agent({"backup-all", "--state", state_.string(), "--trust", trust()}); }

  void expect_recovery_ready(const test::ProgramResult& result, const std::string& point) const {
    ASSERT_EQ(result.exit_status, 0) << point << ": " << result.err;
    const auto status = StateDirectory(state_).load_status().value();
    EXPECT_TRUE(status.message.ends_with("Recovery Ready.")) << point << ": " << status.message;
    const auto evidence = StateDirectory(state_).load_recovery_ready().value();
    ASSERT_TRUE(evidence.has_value()) << point;
    EXPECT_EQ(evidence->files_checked, kFiles) << point;
    EXPECT_EQ(evidence->bytes_checked, kFiles * kFileSize) << point;
  }

  // Starts backup-all, waits until `reached` holds, then kills it. False when the run ended first.
  bool kill_when(const std::function<bool()>& reached) {
    test::BackgroundAgent run({"backup-all", "--state", state_.string(), "--trust", trust()}, environment(),
                              dir_ / "err.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!reached()) {
      if (run.wait_for_exit(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.stop(SIGKILL);
    return true;
  }

  std::filesystem::path source_ = dir_ / "source";
  std::map<std::string, ino_t> relay_before_;
};

// Objects handed on during the walk are this backup's uploads: the final
// transfer finds them held, and its line counts every object the run stored
// at the target as uploaded and none as reused.
TEST_F(SpoolSegments, ASourceBeyondTheCeilingIsSentInSegmentsAndReachesRecoveryReady) {
  const auto result = backup_all();
  expect_recovery_ready(result, "segmented");
  EXPECT_NE(result.out.find("transfer complete: " + std::to_string(new_relay_objects()) + " uploaded, 0 reused, "),
            std::string::npos)
      << result.out << " (the relay holds " << new_relay_objects() << " new objects)";
}

struct KillPoint {
  const char* name;
  std::size_t relay_objects;  // killed once the relay holds this many of the run's objects
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

// About 26 objects in segments of 8 MiB (a chunk is 1 MiB on average): kills
// during the first, second and third segments and in the last ones.
const KillPoint kKillPoints[] = {{"DuringTheFirstSegment", 1},
                                 {"PastTheFirstSegment", 10},
                                 {"PastTheSecondSegment", 18},
                                 {"InTheLastSegments", 22}};

class SegmentKillPoint : public SpoolSegments, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(SegmentKillPoint, TheNextRunCompletesWithoutSendingAgainWhatTheTargetHolds) {
  const KillPoint& point = GetParam();
  ASSERT_TRUE(kill_when([&] { return new_relay_objects() >= point.relay_objects; }))
      << point.name << ": the run ended first: " << test::read_file(dir_ / "err.txt");
  const auto held = relay_objects();
  ASSERT_TRUE(backup::repair_backup_liveness(state_, utc_now()).has_value());
  const auto result = backup_all();
  expect_recovery_ready(result, point.name);
  const auto after = relay_objects();
  for (const auto& [id, inode] : held) {
    const auto found = after.find(id);
    ASSERT_NE(found, after.end()) << id;
    EXPECT_EQ(found->second, inode) << point.name << ": " << id << " was sent again";
  }
}

INSTANTIATE_TEST_SUITE_P(SpoolSegments, SegmentKillPoint, ::testing::ValuesIn(kKillPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqx
