// A fixture for tests that run the application program itself against the
// stub engine, with a private home and runtime directory and the offscreen
// platform.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <memory>

#include "stub_engine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx::app {

// Starts the built application as a separate process, with the stub as its engine and directories
// that belong to the test. SetUp prepares the stub's answer and the directories before
// launch_program passes them on by environment and arguments; the caller then owns the running
// process.
inline constexpr int kProgramDeadlineMs = 60000;

class AppProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_.answer("ui-status", test::ui_status_document());
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "runtime");
    // The XDG rules ask for a runtime directory that its owner alone can access, and Qt checks
    // this.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::unique_ptr<QProcess> launch_program(const QStringList& extra, QProcess::ProcessChannelMode channels) {
    auto process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString((dir_ / "home").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir_ / "runtime").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(channels);
    process->start(QString::fromStdString(vqx::test::built_program("src/app/vqx-agent-app").string()),
                   QStringList{"--engine", QString::fromStdString(stub_.program().string()), "--state",
                               QString::fromStdString((dir_ / "state").string())} +
                       extra);
    // This waits for the process to start, not for its window or first status. A failure is
    // recorded, and the process object is returned all the same.
    EXPECT_TRUE(process->waitForStarted(kProgramDeadlineMs));
    return process;
  }

  vqx::test::TempDir dir_;
  test::StubEngine stub_;
};

}  // namespace vqx::app
