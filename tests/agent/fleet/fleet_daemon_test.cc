// Fleet commands end to end: a running `vqx-agent run`, the test service, and
// its simulated target giving orders and reading the answers through
// `vqx-testservice fleet-command` and `fleet-results`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "agent/fleet/pending_fleet_update.h"
#include "config/agent_config.h"
#include "product/build_config.h"
#include "protocol/fleet_result.h"
#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/managed_policy.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/background_agent.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "text/json_value.h"

namespace vqx {
namespace {

using namespace std::chrono_literals;

// A control turn comes every 8 to 10 seconds; a backup takes a few.
constexpr auto kAnswerLimit = 60s;

// Runs the built daemon against the test service and checks the answers that come back for each
// order. A test usually prepares the state directory and the service's faults, places orders
// through the admin program, starts the daemon and polls the service's list of results until
// enough have arrived. Because the list keeps growing during a test, answers are addressed by
// their position in it as well as by command id. The state directory is shared by the test, the
// daemon and the agent commands, so files written before the daemon starts are its input, and
// files read afterwards are its evidence.
class FleetDaemon : public test::EnrolledAgentTest {
 protected:
  // The base class must run first: the device id is read from the configuration that enrollment
  // leaves in the state directory.
  void SetUp() override {
    EnrolledAgentTest::SetUp();
    agent_id_ = StateDirectory(state_).load_config().value().device_id;
  }

  test::ProgramResult service_command(std::vector<std::string> arguments) const {
    return test::run_program({test::built_program("src/testservice/vqx-testservice"), std::move(arguments), "", {}});
  }

  // Has the target order `action`; the command id.
  std::string order(const std::string& action, std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments{"fleet-command", "--data",   service_dir().string(),
                                       "--target",      target_,    "--agent",
                                       agent_id_,       "--action", action};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto ordered = service_command(arguments);
    EXPECT_EQ(ordered.exit_status, 0) << ordered.err;
    const auto document = parse_json(ordered.out);
    const JsonObject* members = document ? document->as_object() : nullptr;
    // The id is the value of the first member of the printed object, whatever that member is
    // called. Output that is not JSON, an empty object or a first value that is not a string gives
    // an empty id.
    if (members == nullptr || members->empty() || members->front().second.as_string() == nullptr) return {};
    return *members->front().second.as_string();
  }

  // Reads the whole list anew on each call, one JSON document per line, in the order the service
  // prints them. A line that is no valid result fails the test but is left out of the returned
  // list, so the positions after it move up.
  std::vector<FleetResult> results() const {
    const auto listed =
        service_command({"fleet-results", "--data", service_dir().string(), "--target", target_, "--agent", agent_id_});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    std::vector<FleetResult> out;
    std::size_t start = 0;
    // A line counts only once its newline is found, so text after the last newline is ignored and
    // empty output gives an empty list.
    for (std::size_t end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const auto document = parse_json(listed.out.substr(start, end - start));
      auto result = document ? FleetResult::from_json(*document) : std::nullopt;
      EXPECT_TRUE(result.has_value()) << listed.out.substr(start, end - start);
      if (result) out.push_back(std::move(*result));
    }
    return out;
  }

  // Returns as soon as at least `count` results are there, or with whatever has arrived when the
  // time is up. It reports no failure itself, so callers check the size before they index. The
  // count covers everything received since the test began, not just what is new since the last
  // call.
  std::vector<FleetResult> wait_for_results(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    auto received = results();
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      received = results();
    }
    return received;
  }

  // The file's number also goes into the content generator, so the content is repeatable from run
  // to run. With 3 files the folder holds f0, f1 and f2, each of 40,000 bytes.
  std::filesystem::path folder(const std::string& name, std::size_t files) const {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path);
    for (std::size_t i = 0; i < files; ++i)
      test::write_file(path / ("f" + std::to_string(i)), test::pseudo_random(40'000, i));
    return path;
  }

  // Writes the settings straight into the state directory instead of going through a command; the
  // tests do this before they start the daemon.
  void configure(const std::filesystem::path& source) const {
    AgentSettings settings;
    settings.sources = {source.string()};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
  }

  // The daemon's error output goes to a file that the assertions print when answers are missing.
  test::BackgroundAgent run_daemon() const {
    return test::BackgroundAgent({"run", "--state", state_.string(), "--trust", trust()}, environment(),
                                 dir_ / "daemon-err.txt");
  }

  // A status that cannot be loaded reads as a default one, so a loop that polls it simply goes on
  // until the daemon has written its first.
  AgentRuntimeStatus status() const {
    auto loaded = StateDirectory(state_).load_status();
    return loaded.has_value() ? loaded.value() : AgentRuntimeStatus{};
  }

  std::string agent_id_;
};

// All three orders wait at the service before the daemon starts, which fixes the sequence in which
// it meets them.
TEST_F(FleetDaemon, StartBackupIsAcceptedThenAnsweredWithTheVerifiedBackupAndLaterCommandsFollow) {
  configure(folder("documents", 3));
  const std::string start = order("start-backup");
  const std::string roots = order("list-directories");
  const std::string outside = order("set-sources", {"--source", "/home/../etc"});
  auto daemon = run_daemon();

  // Two answers for the backup, its acceptance and its outcome, and one for each of the other two
  // commands.
  const auto received = wait_for_results(4);
  daemon.stop(SIGTERM);
  ASSERT_EQ(received.size(), 4u) << test::read_file(dir_ / "daemon-err.txt");
  // One command per control turn, in order; the backup's final result comes
  // whenever the worker ends.
  const auto answers = [&](const std::string& id) {
    // Collects the answers of one command in the order received, since the backup's outcome may
    // land between the answers to other commands.
    std::vector<FleetResult> out;
    for (const auto& r : received) {
      if (r.command_id == id) out.push_back(r);
    }
    return out;
  };
  const auto started = answers(start);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(received[0].command_id, start);
  EXPECT_EQ(started[0].status, "accepted");
  EXPECT_EQ(started[0].message, "Backup start accepted by the Agent.");
  EXPECT_TRUE(started[0].active_backup);
  EXPECT_EQ(started[0].configured_sources, std::vector<std::string>{(dir_ / "documents").string()});
  EXPECT_EQ(started[1].action, "start-backup");
  EXPECT_EQ(started[1].status, "completed");
  EXPECT_EQ(started[1].message,
            "Remote backup completed with signed zero-error verification for non-empty data. Recovery Ready.");
  EXPECT_FALSE(started[1].active_backup);
  EXPECT_TRUE(started[1].last_backup_at.has_value());
  // The time sent to the target and the time in the local status must come from the same finished
  // backup.
  EXPECT_EQ(status().last_backup_at, started[1].last_backup_at);

  const auto listed = answers(roots);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, "completed");
  std::size_t present = 0;
  // The expected number is counted on the machine that runs the test, as not every system has all
  // three folders.
  for (const char* root : {"/home", "/media", "/mnt"}) present += std::filesystem::is_directory(root) ? 1 : 0;
  EXPECT_EQ(listed[0].directories.size(), present);
  // The name of a root is its path without the leading slash: "/home" is listed as "home".
  for (const auto& entry : listed[0].directories) EXPECT_EQ("/" + entry.name, entry.path);

  const auto refused = answers(outside);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, "failed");
  EXPECT_EQ(refused[0].message, "A remotely selected folder resolves outside allowed roots");
  EXPECT_EQ(refused[0].last_error, refused[0].message);
  // This order is taken at the third control turn, some 16 to 20 seconds after the first, so the
  // backup, which takes a few seconds, has already given its outcome and this answer comes last.
  EXPECT_EQ(received[3].command_id, outside);
}

// The acknowledgement is lost, so the service presents the command again at
// the next turn: it gets its first answer again (the same completion time),
// and is not executed a second time.
TEST_F(FleetDaemon, ACommandPresentedAgainIsAnsweredWithItsFirstResultNotExecutedAgain) {
  auto daemon = run_daemon();
  // The repository key comes first, acknowledged as usual.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (!status().repository_ready && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(status().repository_ready) << test::read_file(dir_ / "daemon-err.txt");
  // From here on acknowledgements fail. Setting this before the key was ready would have disturbed
  // the exchange that delivers the key as well.
  test::set_service_faults(*service_, {{"rendezvous-ack", "unreadable"}});
  const std::string refused = order("set-sources", {"--source", "/home/../etc"});
  const auto received = wait_for_results(2);
  daemon.stop(SIGTERM);
  // At least two, not exactly two: the command keeps coming back while its acknowledgement is
  // lost, so another turn may add an answer before the daemon stops.
  ASSERT_GE(received.size(), 2u) << test::read_file(dir_ / "daemon-err.txt");
  EXPECT_EQ(received[0].command_id, refused);
  EXPECT_EQ(received[0].status, "failed");
  // A second execution would be refused with the same status and message, so the completion time
  // is what gives it away.
  EXPECT_EQ(received[1].completed_at, received[0].completed_at) << "executed again";
  EXPECT_EQ(received[1], received[0]);
}

TEST_F(FleetDaemon, AStartedBackupThatFailsIsAnsweredAsFailed) {
  configure(folder("documents", 1));
  // Has to be in place before the daemon starts, since the backup begins with the first command it
  // takes.
  test::set_service_faults(*service_, {{"relay-verification", "rejected"}});
  const std::string start = order("start-backup");
  auto daemon = run_daemon();
  // The first answer is the acceptance: the failure shows only after the backup has started, and
  // arrives as a second answer under the same command id.
  const auto received = wait_for_results(2);
  daemon.stop(SIGTERM);
  ASSERT_EQ(received.size(), 2u) << test::read_file(dir_ / "daemon-err.txt");
  EXPECT_EQ(received[1].command_id, start);
  EXPECT_EQ(received[1].status, "failed");
  EXPECT_EQ(received[1].message, "Remote backup did not complete. Review the Agent error before retrying.");
  EXPECT_TRUE(received[1].last_error.has_value());
}

TEST_F(FleetDaemon, AManagedPolicyTakesEffectOnTheNextBackup) {
  const auto documents = folder("documents", 2);
  test::write_file(documents / "scratch.tmp", "left out by the policy");
  configure(documents);
  ManagedPolicy policy;
  // The policy names the repository of this enrollment, read from the agent's own configuration.
  policy.repository_id = StateDirectory(state_).load_config().value().repository_id;
  policy.revision = "rev-1";
  policy.issued_at = format_rfc3339(utc_now());
  policy.exclusions = {"*.tmp"};
  // Sent ahead of the backup order, so that the policy is already waiting when the backup is
  // ordered.
  test::send_target_message(*service_, target_, agent_id_, policy.to_json());
  const std::string start = order("start-backup");
  auto daemon = run_daemon();
  const auto received = wait_for_results(2);
  daemon.stop(SIGTERM);
  ASSERT_EQ(received.size(), 2u) << test::read_file(dir_ / "daemon-err.txt");
  EXPECT_EQ(received[1].command_id, start);
  EXPECT_EQ(received[1].status, "completed");
  EXPECT_TRUE(std::filesystem::exists(StateDirectory(state_).managed_policy_file()));
  const auto evidence = StateDirectory(state_).load_recovery_ready().value();
  ASSERT_TRUE(evidence.has_value());
  // The folder holds f0, f1 and scratch.tmp. The policy leaves out the last, so 2 files are
  // checked instead of 3.
  EXPECT_EQ(evidence->files_checked, 2u);
}

TEST_F(FleetDaemon, StopBackupEndsARunningBackupAndALaterBackupStillWorks) {
  configure(folder("documents", 2));
  // The target keeps the recovery point pending, so the backup waits for it.
  test::set_service_faults(*service_, {{"relay-pending-polls", "100000"}});
  order("start-backup");
  auto daemon = run_daemon();
  // The acceptance shows that the backup has been started; without this wait the stop could be
  // ordered before there is anything to stop.
  ASSERT_EQ(wait_for_results(1).size(), 1u) << test::read_file(dir_ / "daemon-err.txt");

  const std::string stop = order("stop-backup");
  // Still two answers in all: the acceptance of the start and the answer to the stop. The stopped
  // backup adds none of its own.
  auto received = wait_for_results(2);
  ASSERT_EQ(received.size(), 2u) << test::read_file(dir_ / "daemon-err.txt");
  EXPECT_EQ(received[1].command_id, stop);
  EXPECT_EQ(received[1].status, "completed");
  EXPECT_EQ(received[1].message, "The active fleet-managed backup was stopped before repository commit.");
  EXPECT_FALSE(received[1].active_backup);
  const auto s = status();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.message, "The current backup was stopped by an authorized fleet command.");
  // The marker stays behind after the stop, which is what the last part of this test builds on.
  EXPECT_TRUE(std::filesystem::exists(StateDirectory(state_).cancel_marker_file()));

  // The start is never answered again: the next answer is the next command's.
  const std::string validate = order("validate-agent");
  received = wait_for_results(3);
  daemon.stop(SIGTERM);
  ASSERT_EQ(received.size(), 3u) << test::read_file(dir_ / "daemon-err.txt");
  EXPECT_EQ(received[2].command_id, validate);
  EXPECT_EQ(received[2].message,
            "Agent validation passed: authenticated service, repository key, and configured-folder access are ready.");
  EXPECT_TRUE(received[2].permission_ready);

  // The marker that stopped that backup must not stop the next one.
  test::set_service_faults(*service_, {});
  // Runs as a command of its own after the daemon has stopped. With the faults cleared, the marker
  // left in the state directory is the obstacle this run has to get past.
  const auto later =
      agent({"backup", "--source", (dir_ / "documents").string(), "--state", state_.string(), "--trust", trust()});
  EXPECT_EQ(later.exit_status, 0) << later.err;
}

TEST_F(FleetDaemon, CheckAndInstallUpdateAreAnsweredFromTheSignedCatalogAndTheWorkerOutcomeIsReported) {
  if (build::kReleaseHost != "127.0.0.1") GTEST_SKIP() << "the test service's releases are on 127.0.0.1";
  const auto package = dir_ / "VQX-Agent-0.5.0.deb";
  // The content does not matter for the check or the acceptance, which go by the published
  // version.
  test::write_file(package, "a package this test never installs");
  const auto published = service_command({"publish-release", "--data", service_dir().string(), "--package",
                                          package.string(), "--version", "0.5.0"});
  ASSERT_EQ(published.exit_status, 0) << published.err;
  // Ordered before the installation, so that the first answer describes the catalog with no update
  // under way.
  const std::string check = order("check-update");
  const std::string install = order("install-update");
  auto daemon = run_daemon();

  // The check, the acceptance, then (from a later turn) the outcome of the
  // detached worker: it could not install, as nothing here hands it a package
  // the updater would take, and it recorded why.
  const auto received = wait_for_results(3);
  daemon.stop(SIGTERM);
  ASSERT_EQ(received.size(), 3u) << test::read_file(dir_ / "daemon-err.txt");
  EXPECT_EQ(received[0].command_id, check);
  EXPECT_EQ(received[0].action, "check-update");
  EXPECT_EQ(received[0].status, "completed");
  EXPECT_EQ(received[0].message, "Compatible Agent update 0.5.0 is available.");
  EXPECT_EQ(received[0].current_version, build::kAgentVersion);
  EXPECT_EQ(received[0].latest_version, "0.5.0");
  // Holds only while the version built into the agent is lower than 0.5.0. Raising the agent's
  // version that far means publishing a higher one here.
  EXPECT_TRUE(received[0].update_available);

  EXPECT_EQ(received[1].command_id, install);
  EXPECT_EQ(received[1].status, "accepted");
  EXPECT_EQ(received[1].message, "Agent update 0.5.0 was accepted. Version " + std::string(build::kAgentVersion) +
                                     " remains active until the verified installation restarts the Agent.");
  EXPECT_TRUE(received[1].update_available);

  // The outcome carries the id of the install order although that order was already answered once;
  // the id and version have to survive from the acceptance to a later turn.
  EXPECT_EQ(received[2].command_id, install);
  EXPECT_EQ(received[2].action, "install-update");
  EXPECT_EQ(received[2].status, "failed");
  EXPECT_FALSE(received[2].message.empty());
  EXPECT_EQ(received[2].last_error, received[2].message);
  EXPECT_EQ(received[2].latest_version, "0.5.0");
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).pending_fleet_update_file())) << "a sent outcome ends the update";
}

TEST_F(FleetDaemon, AnInstalledUpdateEndsTheDaemonAndTheRestartedOneReportsTheOutcome) {
  // Writes the record that an update in progress leaves behind, so each part of the test can begin
  // at a chosen phase without an installer having run.
  const auto pending = [&](std::string_view command_id, std::string_view version, std::string_view phase) {
    fleet::PendingFleetUpdate u;
    u.command_id = std::string(command_id);
    u.event_id = "evt_0123456789abcdef01234567";
    u.repository_id = StateDirectory(state_).load_config().value().repository_id;
    u.target_device_id = target_;
    u.expected_version = std::string(version);
    // Ten seconds back, so the order lies before the start of the daemon that finds it.
    u.requested_at = format_rfc3339(UtcTime{utc_now().seconds - 10, 0});
    u.updated_at = u.requested_at;
    u.phase = std::string(phase);
    ASSERT_TRUE(fleet::save_pending_update(state_, u).has_value());
  };
  const auto pending_file = StateDirectory(state_).pending_fleet_update_file();

  // Still the old program after the installer finished: the daemon ends for its restart.
  pending("cmd_update0123456789abcdef01", "9.9.9", fleet::kPhaseInstalled);
  {
    auto daemon = run_daemon();
    // Nothing stops this daemon: it must end by itself, and with status 0.
    const auto ended = daemon.wait_for_exit(kAnswerLimit);
    ASSERT_TRUE(ended.has_value()) << test::read_file(dir_ / "daemon-err.txt");
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
    // The phase moves on before the exit. It tells the next daemon that it is the restarted one,
    // and that it should judge the version instead of ending again.
    EXPECT_EQ(fleet::load_pending_update(state_).value()->phase, "restart-requested");
  }
  // Restarted, but as the same version: the order failed.
  {
    // Finds the record exactly as the first daemon left it. It expects 9.9.9, which the running
    // program is not, so the order ends as failed.
    auto daemon = run_daemon();
    const auto received = wait_for_results(1);
    ASSERT_EQ(received.size(), 1u) << test::read_file(dir_ / "daemon-err.txt");
    EXPECT_EQ(received[0].command_id, "cmd_update0123456789abcdef01");
    EXPECT_EQ(received[0].action, "install-update");
    EXPECT_EQ(received[0].status, "failed");
    EXPECT_EQ(received[0].message, "The update installer completed, but the Agent restarted as version " +
                                       std::string(build::kAgentVersion) + " instead of 9.9.9.");
    EXPECT_EQ(received[0].last_error, received[0].message);
    EXPECT_EQ(received[0].latest_version, "9.9.9");
    EXPECT_TRUE(received[0].update_available);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    // The result reaches the service before the record is removed, so the removal is awaited
    // rather than checked once.
    while (std::filesystem::exists(pending_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(std::filesystem::exists(pending_file));
  }
  // Restarted as the expected version: completed.
  pending("cmd_update0123456789abcdef02", build::kAgentVersion, fleet::kPhaseRestartRequested);
  {
    auto daemon = run_daemon();
    // The failed answer from the part before is still in the service's list, so the new one is the
    // second.
    const auto received = wait_for_results(2);
    ASSERT_EQ(received.size(), 2u) << test::read_file(dir_ / "daemon-err.txt");
    EXPECT_EQ(received[1].command_id, "cmd_update0123456789abcdef02");
    EXPECT_EQ(received[1].status, "completed");
    EXPECT_EQ(received[1].message, "Agent update " + std::string(build::kAgentVersion) +
                                       " completed after the restarted Agent verified its running version.");
    EXPECT_FALSE(received[1].last_error);
    // The expected version is now the running one, so nothing is left to install; after the failed
    // attempt above this was true.
    EXPECT_FALSE(received[1].update_available);
  }
}

}  // namespace
}  // namespace vqx
