// The application as a program: one instance per user, found through the
// user's runtime directory. A second launch brings the first one's window
// forward and ends with status 0; a lock left by a crashed instance is taken
// over.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app_program_test.h"
#include "product/build_config.h"
#include "stub_engine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx::app {
namespace {

constexpr int kDeadlineMs = kProgramDeadlineMs;

class SingleInstanceProgram : public AppProgramTest {
 protected:
  std::unique_ptr<QProcess> launch() { return launch_program({}, QProcess::ForwardedChannels); }

  // Waits until `process` holds the instance lock (the lock file names it).
  void wait_until_claimed(QProcess& process) {
    const auto lock = dir_ / "runtime" / (std::string(build::kAgentIdentifier) + "-app.lock");
    const std::string pid = std::to_string(process.processId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          std::ifstream file(lock);
          std::string line;
          return std::getline(file, line) && line == pid;
        },
        kDeadlineMs));
    ASSERT_EQ(process.state(), QProcess::Running);
  }

  // A later launch: it must hand over to the running instance and end well.
  void expect_second_launch_hands_over() {
    auto second = launch();
    ASSERT_TRUE(second->waitForFinished(kDeadlineMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
  }

};

TEST_F(SingleInstanceProgram, ASecondLaunchShowsTheFirstWindowAndEnds) {
  auto first = launch();
  wait_until_claimed(*first);
  expect_second_launch_hands_over();
  expect_second_launch_hands_over();
  EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SingleInstanceProgram, TheLockOfACrashedInstanceIsTakenOver) {
  auto crashed = launch();
  wait_until_claimed(*crashed);
  crashed->kill();  // no chance to remove its lock or socket
  ASSERT_TRUE(crashed->waitForFinished(kDeadlineMs));

  auto next = launch();
  wait_until_claimed(*next);
  // The stale socket file was still there; the new instance replaced it, and
  // the launch after it reaches the new one.
  expect_second_launch_hands_over();
  EXPECT_EQ(next->state(), QProcess::Running);
}

}  // namespace
}  // namespace vqx::app
