// backup-all under faults an unlucky user meets: a damaged object at the
// target, a SIGTERM in the middle of a run, and a directory squatting on the
// cancel marker's name. The real vqx-agent against a running vqx-testservice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "agent/backup/backup_lock.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/background_agent.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"

namespace vqx {
namespace {

constexpr std::string_view kRejected = "VQX Agent: The VQX target rejected this recovery point\n";

class BackupFaults : public test::EnrolledAgentTest {
 protected:
  test::ProgramResult backup_all(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"backup-all", "--state", state_.string(), "--trust", trust()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return agent(std::move(arguments));
  }

  void configure_folder(std::size_t files) {
    const auto folder = dir_ / "documents";
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < files; ++i) {
      test::write_file(folder / ("f" + std::to_string(i)), test::pseudo_random(60'000, i + 101));
    }
    AgentSettings settings;
    settings.enabled = true;
    settings.sources = {folder.string()};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
  }

  // Flips one byte in the middle of every stored chunk-sized object (the
  // small manifests are left whole), as a failing disk at the target would.
  static std::size_t damage_stored_chunks() {
    std::size_t damaged = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service_dir() / "relay")) {
      if (!entry.is_regular_file() || entry.file_size() < 30'000) continue;
      std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(static_cast<std::streamoff>(entry.file_size() / 2));
      const char byte = static_cast<char>(file.get());
      file.seekp(static_cast<std::streamoff>(entry.file_size() / 2));
      file.put(static_cast<char>(byte ^ 0x5A));
      ++damaged;
    }
    return damaged;
  }

  AgentRuntimeStatus status() const { return StateDirectory(state_).load_status().value(); }
  std::string progress_phase() const {
    const auto progress = StateDirectory(state_).load_backup_progress();
    return progress.has_value() ? progress->phase : "";
  }
};

// Without the repair a damaged object is reported received for ever, reused
// by every later backup, and every recovery point is rejected.
TEST_F(BackupFaults, ADamagedObjectAtTheTargetIsUploadedAgainAfterTheRejection) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> faults;
  };
  const Case cases[] = {
      {"a target that drops what fails its checks", {}},
      {"a target that keeps reporting damaged objects received", {{"relay-damaged-objects", "kept"}}},
  };
  for (const Case& c : cases) {
    configure_folder(3);
    ASSERT_EQ(backup_all().exit_status, 0) << c.what;
    ASSERT_GT(damage_stored_chunks(), 0u) << c.what;
    test::set_service_faults(*service_, c.faults);

    const auto rejected = backup_all();
    EXPECT_EQ(rejected.exit_status, 1) << c.what;
    EXPECT_EQ(rejected.err, kRejected) << c.what;
    // The earlier evidence shares the damaged object, so it no longer shows Recovery Ready.
    EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).recovery_ready_file())) << c.what;

    const auto repaired = backup_all();
    ASSERT_EQ(repaired.exit_status, 0) << c.what << ": " << repaired.err;
    EXPECT_EQ(status().state, "connected") << c.what;
    EXPECT_TRUE(status().message.ends_with("Recovery Ready.")) << c.what;
    // The note that asked for the full upload is gone once a recovery point was verified.
    for (const auto& entry : std::filesystem::directory_iterator(StateDirectory(state_).spool_directory())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("reupload-")) << c.what;
    }
    test::set_service_faults(*service_, {});
  }
}

TEST_F(BackupFaults, SigtermStopsTheRunAtItsNextCancelCheckAndRecordsItInterrupted) {
  configure_folder(2);
  // The target never finishes verifying, so the run is certainly still going when the signal comes.
  test::set_service_faults(*service_, {{"relay-pending-polls", "100000"}});
  test::BackgroundAgent run({"backup-all", "--state", state_.string(), "--trust", trust()}, environment(),
                            dir_ / "err.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (progress_phase() != "verifying" && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(run.wait_for_exit(std::chrono::milliseconds(20)).has_value()) << test::read_file(dir_ / "err.txt");
  }
  ASSERT_EQ(progress_phase(), "verifying");

  const int wait_status = run.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(wait_status)) << "the signal killed the backup instead of stopping it";
  EXPECT_EQ(WEXITSTATUS(wait_status), 1);
  EXPECT_EQ(test::read_file(dir_ / "err.txt"),
            "VQX Agent: The VQX backup was stopped because VQX Agent was asked to quit\n");
  const auto s = status();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.state, "attention");
  EXPECT_EQ(s.message, "The previous backup attempt was interrupted. Automatic protection will retry on schedule.");
  EXPECT_EQ(s.last_error, "The VQX backup was stopped because VQX Agent was asked to quit");
  EXPECT_EQ(progress_phase(), "failed");
  EXPECT_EQ(StateDirectory(state_).load_backup_timing().value()->outcome, "interrupted");
  EXPECT_FALSE(backup::backup_worker_is_active(state_).value());
}

TEST_F(BackupFaults, ADirectoryNamedLikeTheCancelMarkerStopsNothingAndIsRemoved) {
  configure_folder(2);
  std::filesystem::create_directories(StateDirectory(state_).cancel_marker_file() / "inside");
  // A fleet-managed worker keeps a real marker; a directory is none.
  const auto worker = backup_all({"--fleet-managed"});
  ASSERT_EQ(worker.exit_status, 0) << worker.err;
  const auto user_run = backup_all();
  ASSERT_EQ(user_run.exit_status, 0) << user_run.err;
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).cancel_marker_file()));
}

}  // namespace
}  // namespace vqx
