// The application's picture mode (--screenshot FILE) as a program: the
// picture is saved only once the first status refresh has completed, a
// failed refresh ends with status 1 and saves nothing, and a running
// application neither takes the picture run over nor is disturbed by it.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/agent_window.h"
#include "app_program_test.h"
#include "product/build_config.h"
#include "stub_engine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx::app {
namespace {

constexpr int kDeadlineMs = kProgramDeadlineMs;

class WindowPictureProgram : public AppProgramTest {
 protected:
  std::unique_ptr<QProcess> launch(const QStringList& extra) {
    return launch_program(extra, QProcess::SeparateChannels);
  }
  std::unique_ptr<QProcess> launch_picture() { return launch({"--screenshot", picture_path()}); }
  QString picture_path() const { return QString::fromStdString((dir_ / "window.png").string()); }

  void expect_window_picture() const {
    QImage image;
    ASSERT_TRUE(image.load(picture_path(), "PNG"));
    EXPECT_GE(image.width(), kMinimumWindowWidth);
    EXPECT_GE(image.height(), kMinimumWindowHeight);
  }

};

TEST_F(WindowPictureProgram, SavesTheWindowAfterTheFirstRefreshAndExits) {
  stub_.hold("ui-status");
  auto picture = launch_picture();
  ASSERT_TRUE(QTest::qWaitFor([&] { return stub_.calls().contains("ui-status"); }, kDeadlineMs));
  // The refresh has not completed: no picture yet, and the program waits.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "window.png"));
  EXPECT_EQ(picture->state(), QProcess::Running);

  stub_.release("ui-status");
  ASSERT_TRUE(picture->waitForFinished(kDeadlineMs));
  EXPECT_EQ(picture->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(picture->exitCode(), 0) << picture->readAllStandardError().toStdString();
  expect_window_picture();
}

// A picture taken before the status arrived would be the same for every
// status.
TEST_F(WindowPictureProgram, ThePictureShowsTheRefreshedStatus) {
  const std::string statuses[] = {
      test::ui_status_document(R"("enrolled":false,"state":"setup-required","message":"Enter a one-time invitation.")",
                               R"("sources":[])"),
      test::ui_status_document(R"("state":"attention","message":"The last backup failed.")"),
  };
  std::vector<QImage> pictures;
  for (const auto& status : statuses) {
    stub_.answer("ui-status", status);
    auto picture = launch_picture();
    ASSERT_TRUE(picture->waitForFinished(kDeadlineMs));
    ASSERT_EQ(picture->exitCode(), 0) << picture->readAllStandardError().toStdString();
    pictures.emplace_back(picture_path(), "PNG");
    ASSERT_FALSE(pictures.back().isNull());
  }
  EXPECT_NE(pictures[0], pictures[1]);
}

TEST_F(WindowPictureProgram, AFailedRefreshEndsWithStatusOneAndNoPicture) {
  stub_.answer("ui-status", "", 1, "the state directory is locked\n");
  auto picture = launch_picture();
  ASSERT_TRUE(picture->waitForFinished(kDeadlineMs));
  EXPECT_EQ(picture->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(picture->exitCode(), 1);
  EXPECT_TRUE(picture->readAllStandardError().contains("vqx-agent-app: no picture: the status refresh failed"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "window.png"));
}

TEST_F(WindowPictureProgram, RunsBesideARunningApplication) {
  auto running = launch({});
  const auto lock = dir_ / "runtime" / (std::string(build::kAgentIdentifier) + "-app.lock");
  const std::string pid = std::to_string(running->processId());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::ifstream file(lock);
        std::string line;
        return std::getline(file, line) && line == pid;
      },
      kDeadlineMs));

  auto picture = launch_picture();
  ASSERT_TRUE(picture->waitForFinished(kDeadlineMs));
  EXPECT_EQ(picture->exitCode(), 0) << picture->readAllStandardError().toStdString();
  expect_window_picture();
  // The running application still holds its place.
  EXPECT_EQ(running->state(), QProcess::Running);
  std::ifstream file(lock);
  std::string line;
  EXPECT_TRUE(std::getline(file, line) && line == pid);
  running->kill();
  running->waitForFinished(kDeadlineMs);
}

}  // namespace
}  // namespace vqx::app
