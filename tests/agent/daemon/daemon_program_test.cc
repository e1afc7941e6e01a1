// run-once and run end to end: the real vqx-agent, enrolled against a running
// vqx-testservice whose simulated target offers its repository key and
// verifies every backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agent/backup/backup_lock.h"
#include "config/agent_config.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/background_agent.h"
#include "support/enrolled_agent_test.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

using test::BackgroundAgent;

// Runs the built agent as a separate process against a live test service and judges it by its exit
// status, its printed text and the status it leaves in the state folder. The base fixture supplies
// an enrolled state folder, the service and the agent() helper. The tests first arrange settings,
// saved status or service faults, then start the command, then read the status back from disk. A
// run-once call ends by itself, while run keeps going, so those tests poll against a deadline and
// then stop it with a signal.
class Daemon : public test::EnrolledAgentTest {
 protected:
  // A status that cannot be loaded becomes a default one instead of failing the test, so the
  // polling loops can call this at any moment while the agent is running.
  AgentRuntimeStatus status() const {
    auto loaded = StateDirectory(state_).load_status();
    return loaded.has_value() ? loaded.value() : AgentRuntimeStatus{};
  }

};

TEST_F(Daemon, RunOncePicksUpTheKeyAndReportsTheTargets) {
  const auto result = agent({"run-once", "--state", state_.string(), "--trust", trust()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "VQX Agent is online; 1 authorized target(s) discovered; compatibility compatible.\n");
  const auto s = status();
  EXPECT_TRUE(s.enrolled);
  EXPECT_TRUE(s.service_reachable);
  EXPECT_TRUE(s.repository_ready);
  EXPECT_EQ(s.authorized_targets, 1U);
  EXPECT_EQ(s.state, "connected");
  EXPECT_EQ(s.message, "Connected securely to an authorized VQX target.");
  EXPECT_TRUE(s.last_contact_at.has_value());
}

// One row of the table below: the faults asked of the service, the complete line expected on
// standard output, and the state and message expected in the saved status. The views point at
// string literals, so they stay valid for the whole test.
struct ObservationCase {
  std::map<std::string, std::string> faults;
  std::string_view line;
  std::string_view state;
  std::string_view message;
};

TEST_F(Daemon, RunOnceReportsWhatTheServiceAndTargetOffer) {
  const ObservationCase cases[] = {
      {{{"compatibility", "404"}},
       "VQX Agent is online; 1 authorized target(s) discovered; compatibility legacy-v1.\n",
       "connected",
       "Connected securely to an authorized VQX target."},
      {{{"target-presence", "not-ready"}},
       "VQX Agent is online; 0 authorized target(s) discovered; compatibility compatible.\n",
       "waiting-for-target",
       "Connected securely; the authorized target is currently offline."},
      {{{"key-offer", "none"}},
       "VQX Agent is online; 1 authorized target(s) discovered; compatibility compatible.\n",
       "waiting-for-target",
       "Connected securely; waiting for the target repository key."},
  };
  for (const auto& c : cases) {
    // Each row enrolls from nothing in its own folders, because enroll refuses a state folder that
    // already holds an enrollment.
    test::TempDir scratch;
    const auto state = scratch.path() / "state";
    const auto home = scratch.path() / "home";
    auto env = environment();
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (scratch.path() / "xdg").string();
    const auto run = [&](std::vector<std::string> arguments, std::string input = {}) {
      return test::run_program(
          {test::built_program("src/agent/vqx-agent"), std::move(arguments), std::move(input), env});
    };
    // The second row expects "compatibility compatible" after the first asked for a 404, so the
    // table relies on this call replacing the faults of the row before. They are set before
    // enrolling, so enrollment has to succeed under them too.
    test::set_service_faults(*service_, c.faults);
    const auto enrolled = run({"enroll", "--invitation-stdin", "--api", service_->api_origin(), "--connect",
                               service_->connect_origin(), "--trust", trust(), "--state", state.string()},
                              test::run_service_command("invite", suite_dir_->path() / "service"));
    ASSERT_EQ(enrolled.exit_status, 0) << enrolled.err;
    const auto result = run({"run-once", "--state", state.string(), "--trust", trust()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, c.line);
    // Read directly rather than through status(), which looks at the fixture's own state folder
    // and not at this row's.
    const auto s = StateDirectory(state).load_status().value();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.message, c.message);
    // In the 404 row the service gives no compatibility answer, so the three values must be left
    // unset rather than filled with a guess.
    if (c.faults.count("compatibility")) {
      EXPECT_FALSE(s.service_version);
      EXPECT_FALSE(s.latest_agent_version);
      EXPECT_FALSE(s.agent_update_available);
    }
  }
}

TEST_F(Daemon, RunOnceRefusesATrustPinOfAnotherEnrollment) {
  auto config = StateDirectory(state_).load_config().value();
  // Only the enrolled key id changes. The trust file stays as it was, so the two no longer agree.
  config.service_key_id = "another-key";
  ASSERT_TRUE(AgentConfig::save_atomic(StateDirectory(state_).config_file(), config).has_value());
  const auto before = status();
  const auto result = agent({"run-once", "--state", state_.string(), "--trust", trust()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "VQX Agent: The installed VQX trust pin does not match this enrollment\n");
  // The refusal has to come before any status is saved: even a fresh contact time would make the
  // two records differ.
  EXPECT_EQ(status(), before);
}

TEST_F(Daemon, RunPrintsAFailedHeartbeatAndRecordsIt) {
  test::set_service_faults(*service_, {{"status", "503"}});
  BackgroundAgent daemon({"run", "--state", state_.string(), "--trust", trust()}, environment(), dir_ / "err.txt");
  // The status is saved before the line is printed: wait for both.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto reported = [&] {
    // The closing newline shows that the line was written whole. An empty file does not end with
    // one, so the wait goes on until something is printed.
    return status().state == "attention" && test::read_file(dir_ / "err.txt").ends_with("\n");
  };
  while (!reported() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The daemon is stopped before the final comparison, which expects exactly one heartbeat line; a
  // second failed heartbeat would add another.
  daemon.stop(SIGTERM);
  const auto s = status();
  EXPECT_EQ(s.state, "attention");
  EXPECT_EQ(s.message, "VQX could not reach or authenticate the connection service.");
  ASSERT_TRUE(s.last_error.has_value());
  EXPECT_EQ(test::read_file(dir_ / "err.txt"), "VQX Agent heartbeat: " + *s.last_error + "\n");
}

TEST_F(Daemon, RunOnceLeavesARunningBackupItsStateAndMessage) {
  // Starting from the status left by enrollment keeps the other fields realistic; only the ones
  // that describe a running backup are changed.
  auto running = status();
  running.active = true;
  running.state = "backing-up";
  running.message = "Backing up.";
  running.last_error = "an earlier failure";
  ASSERT_TRUE(StateDirectory(state_).save(running).has_value());
  // This process holds the backup lock until the test ends, so the agent finds the lock taken just
  // as it would during a real backup. The check covers both layers: the call must succeed and must
  // also yield a lock.
  const auto held = backup::try_backup_process_lock(state_);
  ASSERT_TRUE(held.has_value() && held.value().has_value());

  const auto result = agent({"run-once", "--state", state_.string(), "--trust", trust()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto s = status();
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.state, "backing-up");
  EXPECT_EQ(s.message, "Backing up.");
  // The contact is still merged into the saved status: the old error goes and the repository
  // becomes ready, while the activity, state and message of the backup stay.
  EXPECT_FALSE(s.last_error);
  EXPECT_TRUE(s.repository_ready);
}

TEST_F(Daemon, RunFailsToStartWithoutAStateValue) {
  const auto result = agent({"run", "--state"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "VQX Agent: An VQX Agent option is missing its value\n");
}

TEST_F(Daemon, RunOnceWithoutEnrollmentFailsAndLeavesNoStatus) {
  const auto other = dir_ / "other";
  const auto result = agent({"run-once", "--state", other.string(), "--trust", trust()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(result.err.rfind("VQX Agent: ", 0), 0U) << result.err;
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(other).status_file()));
}

TEST_F(Daemon, RunStartsTheDueBackupAndEndsOnSigterm) {
  const auto folder = dir_ / "documents";
  std::filesystem::create_directories(folder);
  test::write_file(folder / "a.txt", std::string(100'000, 'a'));
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {folder.string()};
  // The settings must be on disk before the daemon starts, so that it finds an enabled backup with
  // one source.
  ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());

  BackgroundAgent daemon({"run", "--state", state_.string(), "--trust", trust()}, environment(), dir_ / "err.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool recovered = false;
  while (!recovered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto evidence = StateDirectory(state_).load_recovery_ready();
    // A load error and a missing record both mean "keep waiting". The evidence alone is not
    // enough: the status must also be inactive, or the checks below could read it while the backup
    // is still finishing.
    recovered = evidence.has_value() && evidence.value().has_value() && !status().active;
  }
  ASSERT_TRUE(recovered) << test::read_file(dir_ / "err.txt");
  const int wait_status = daemon.stop(SIGTERM);
  // The daemon must die of the signal itself. Catching SIGTERM and exiting with 0 would fail this
  // check.
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM);

  const auto s = status();
  EXPECT_EQ(s.state, "connected");
  EXPECT_TRUE(s.repository_ready);
  EXPECT_TRUE(s.last_backup_at.has_value());
  EXPECT_EQ(test::read_file(dir_ / "err.txt"), "");
}

}  // namespace
}  // namespace vqx
