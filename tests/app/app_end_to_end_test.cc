// The model against the real vqx-agent and vqx-testservice on 127.0.0.1:
// enrollment with an invitation from the service, a folder, save then back
// up, progress while the target verifies, then "Recovery Ready" announced
// exactly once; and a failed enrollment.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "app/agent_model.h"
#include "app/notification_center.h"
#include "recording_desktop.h"
#include "support/pseudo_random.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_process.h"

namespace vqx::app {
namespace {

constexpr int kDeadlineMs = 120000;

std::string service_command(const std::string& command, const std::filesystem::path& data) {
  const auto result = vqx::test::run_program(
      {vqx::test::built_program("src/testservice/vqx-testservice"), {command, "--data", data.string()}, "", {}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out.substr(0, result.out.find('\n'));
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = vqx::test::service_in(dir_ / "service");
    // The target answers "pending" to a few status polls, so the backup stays
    // visibly active for a moment.
    options.faults = {"relay-pending-polls=3"};
    service_ = std::make_unique<vqx::test::TestServiceProcess>(options);
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    service_command("add-target", dir_ / "service");
    // The application runs the engine with exactly its own arguments; the
    // engine of this test build learns the service's origins and pin from
    // this wrapper, as an installed engine has them built in.
    vqx::test::write_file(dir_ / "engine",
                          "#!/bin/sh\nexec '" + vqx::test::built_program("src/agent/vqx-agent").string() +
                              "' \"$@\" --trust '" + service_->trust_file().string() + "' --api '" +
                              service_->api_origin() + "' --connect '" + service_->connect_origin() + "'\n",
                          0700);
    std::filesystem::create_directories(dir_ / "home");
    model_ = std::make_unique<AgentModel>(
        AgentRunner({QString::fromStdString((dir_ / "engine").string()), QString::fromStdString((dir_ / "home").string()),
                     QString::fromStdString((dir_ / "state").string())}),
        center_, desktop_);
    finished_ = std::make_unique<QSignalSpy>(model_.get(), &AgentModel::run_finished);
  }

  void wait_for_runs(qsizetype count) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_->size() >= count; }, kDeadlineMs));
  }
  void refresh() {
    const auto before = finished_->size();
    model_->refresh(true, false);
    wait_for_runs(before + 1);
  }

  vqx::test::TempDir dir_;
  std::unique_ptr<vqx::test::TestServiceProcess> service_;
  NotificationCenter center_;
  test::RecordingDesktop desktop_;
  std::unique_ptr<AgentModel> model_;
  std::unique_ptr<QSignalSpy> finished_;
};

TEST_F(EndToEnd, EnrollsBacksUpAndAnnouncesRecoveryReadyOnce) {
  model_->start();
  wait_for_runs(1);
  ASSERT_TRUE(model_->status().has_value()) << model_->error().value_or("").toStdString();
  EXPECT_FALSE(model_->status()->runtime.enrolled);
  EXPECT_EQ(model_->status()->runtime.state, "setup-required");

  model_->set_invitation(QString::fromStdString(service_command("invite", dir_ / "service")) + "\n");
  model_->enroll();
  wait_for_runs(4);  // the first ui-status, then enroll, check-service, ui-status
  // The check that follows asks the build's default service, which is not
  // this test's; what matters here is the enrollment it follows.
  ASSERT_TRUE(model_->status()->runtime.enrolled) << model_->error().value_or("").toStdString();
  EXPECT_EQ(model_->invitation(), "");

  const auto folder = dir_ / "documents";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 3; ++i) {
    vqx::test::write_file(folder / ("file" + std::to_string(i)), vqx::test::pseudo_random(200000, i + 1));
  }
  desktop_.next_choice = QStringList({QString::fromStdString(folder.string())});
  model_->add_folders();
  model_->save_then_backup();

  // While the backup runs, a refresh (as the timer of another window would
  // make) shows it active with its progress.
  bool saw_progress = false;
  while (model_->busy()) {
    refresh();
    const auto& runtime = model_->status()->runtime;
    if (runtime.active && runtime.backup_progress && runtime.backup_progress->phase != "idle") saw_progress = true;
  }
  wait_for_runs(finished_->size() + 1);  // the refresh that follows the backup
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop_.notifications.empty(); }, kDeadlineMs))
      << model_->error().value_or("").toStdString();
  EXPECT_TRUE(saw_progress);
  const auto& runtime = model_->status()->runtime;
  EXPECT_EQ(runtime.recovery_ready, std::optional<bool>(true));
  EXPECT_FALSE(runtime.active);
  ASSERT_EQ(desktop_.notifications.size(), 1u);
  EXPECT_EQ(desktop_.notifications[0].first, "VQX backup Recovery Ready");
  EXPECT_EQ(model_->notice(), desktop_.notifications[0].second);
  EXPECT_EQ(model_->sources(), QStringList({QString::fromStdString(folder.string())}));

  refresh();  // the same backup is not announced again
  EXPECT_EQ(desktop_.notifications.size(), 1u);
}

TEST_F(EndToEnd, AFailedEnrollmentKeepsTheTrimmedInvitationAndTheError) {
  const QString invitation = QString(48, 'x');
  model_->set_invitation("  " + invitation + "\n");
  model_->enroll();
  wait_for_runs(2);  // enroll, ui-status
  EXPECT_EQ(model_->invitation(), invitation);
  ASSERT_TRUE(model_->error().has_value());
  EXPECT_TRUE(model_->error()->startsWith("Enrollment failed. VQX Agent: ")) << model_->error()->toStdString();
  ASSERT_TRUE(model_->status().has_value());
  EXPECT_FALSE(model_->status()->runtime.enrolled);
}

}  // namespace
}  // namespace vqx::app
