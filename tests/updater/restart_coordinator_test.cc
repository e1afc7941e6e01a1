/*
 * Runs run_restart_coordinator against a fake release laid out in a temporary folder, with
 * scripted tool answers and a virtual clock in place of real processes and waiting. The fixture
 * starts from a state that passes the marker and version checks; a test then spoils or scripts
 * part of it and calls run(). Results are read from the exit status, the error text, the status
 * file, the marker and the log of tool calls. The fake system and the clock outlive a run, so
 * calls and slept time add up when a test runs the coordinator more than once.
 */
#include "updater/restart_coordinator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "os/unique_fd.h"
#include "product/build_config.h"
#include "product/system_layout.h"
#include "support/temp_dir.h"
#include "updater/fake_system.h"
#include "updater/restart_status.h"

namespace vqx::updater {
namespace {

using test::FakeSystem;
using test::VirtualClock;
using vqx::test::TempDir;

// The line feed belongs to the contents: the 16 bytes without it and the 18 bytes with a second
// one are both refused below.
constexpr std::string_view kMarker = "restart-required\n";

// Has to agree with the release that the fixture installs; another version here makes the
// coordinator retry and then give up.
std::string own_version_line() { return "VQX Agent " + std::string(build::kAgentVersion) + " (beta, Debian x86-64)"; }

// Binds without listening, which is enough for the coordinator runs here that succeed. Closing the
// descriptor leaves the socket file behind, and bind fails on a path that exists, so a test that
// calls this again must remove the file first.
vqx::UniqueFd listen_at(const std::filesystem::path& path) {
  vqx::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is never written, so the path stays terminated; a
  // longer path would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

class RestartCoordinator : public ::testing::Test {
 protected:
  // The engine line and the installed release both carry the build's version, and the marker has
  // the accepted contents and mode, so an unchanged fixture gets past those checks.
  RestartCoordinator() : layout_(test::fake_layout(dir_.path())) {
    test::install_fake_release(layout_, build::kAgentVersion);
    system_.engine_version_line = own_version_line();
    vqx::test::write_file(layout_.restart_marker, kMarker, 0600);
  }

  // Builds a new Env for the run but lends it the fixture's system_ and sleeper_. Only err_ is
  // replaced, so it holds the text of the latest run alone.
  int run() {
    Env env;
    env.use_processes(system_).use_clock(sleeper_);
    std::ostringstream err;
    const int status = run_restart_coordinator(env, layout_, err);
    err_ = err.str();
    return status;
  }

  std::string status_file() const { return vqx::test::read_file(layout_.restart_status); }
  // Dereferences the encoder's result unchecked, so the message must be one that it accepts,
  // without control characters.
  std::string failed_with(std::string_view message) const {
    return *encode_restart_status("failed", message) + "\n";
  }
  bool marker_kept() const { return std::filesystem::exists(layout_.restart_marker); }
  // The new updater is up: its socket exists and its job reports a process.
  void new_updater_running() { socket_ = listen_at(layout_.socket_path); }

  // Declared before layout_, which is built from its path, and therefore also destroyed after it.
  TempDir dir_;
  UpdaterLayout layout_;
  FakeSystem system_;
  VirtualClock sleeper_;
  vqx::UniqueFd socket_;
  std::string err_;
};

// A missing marker is the ordinary case of nothing to do: status 0, and not even a status file is
// written.
TEST_F(RestartCoordinator, WithoutAMarkerDoesNothingAtAll) {
  std::filesystem::remove(layout_.restart_marker);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(system_.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(layout_.restart_status));
  EXPECT_EQ(err_, "");
}

// The first four cases fail on the file's attributes, the last two on its bytes. The 65 bytes are
// refused for their size, while 18 bytes still reach the comparison of contents.
TEST_F(RestartCoordinator, RefusesAMarkerThatIsNotExactlyWhatThePackageWrites) {
  const std::string ownership = "Restart marker ownership, permissions, or size are invalid.";
  struct Case {
    std::string content;
    unsigned mode;
    bool other_owner;
    std::string message;
  } cases[] = {
      {std::string(kMarker), 0644, false, ownership},
      {std::string(kMarker), 0600, true, ownership},
      {"", 0600, false, ownership},
      {std::string(65, 'x'), 0600, false, ownership},
      {"restart-required", 0600, false, "Restart marker contents are invalid."},
      {std::string(kMarker) + "\n", 0600, false, "Restart marker contents are invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " mode " + std::to_string(c.mode));
    // Starts from a new file, so that the owner and mode set for the previous case don't carry
    // over.
    std::filesystem::remove(layout_.restart_marker);
    vqx::test::write_file(layout_.restart_marker, c.content, c.mode);
    // Sets the mode explicitly, so that the case doesn't depend on the umask in force when the
    // file was created.
    ASSERT_EQ(::chmod(layout_.restart_marker.c_str(), c.mode), 0);
    if (c.other_owner) {
      // Giving a file to another user needs root, so this case fails at the assertion in an
      // unprivileged run.
      ASSERT_EQ(::chown(layout_.restart_marker.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(err_, "VQX updater restart coordinator: " + c.message + "\n");
    EXPECT_EQ(status_file(), failed_with(c.message));
    // The log isn't cleared between cases, so this also shows that no earlier case ran a tool.
    EXPECT_TRUE(system_.calls.empty());
    EXPECT_TRUE(marker_kept());
  }
}

// The target has the right contents, mode and owner, so the link itself is the only reason to
// refuse. The result is status 1, not the 0 of a missing marker.
TEST_F(RestartCoordinator, ALinkToAValidMarkerIsNoMarker) {
  const auto real = dir_ / "real-marker";
  vqx::test::write_file(real, kMarker, 0600);
  std::filesystem::remove(layout_.restart_marker);
  std::filesystem::create_symlink(real, layout_.restart_marker);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_, "VQX updater restart coordinator: Restart marker ownership, permissions, or size are invalid.\n");
}

TEST_F(RestartCoordinator, RestartsEngineAndApplicationInOrderAndClearsTheMarker) {
  new_updater_running();
  system_.updater_pids = {42, 57};  // the old updater ended; the new one runs
  EXPECT_EQ(run(), 0) << err_;
  EXPECT_EQ(err_, "");
  EXPECT_FALSE(marker_kept());
  EXPECT_EQ(status_file(), *encode_restart_status("completed", kStatusCompletedMessage) + "\n");

  std::vector<std::string> order;
  for (const auto& call : system_.calls) {
    const std::string tool = call.substr(0, call.find(' '));
    // Leaves out the package and version queries, so that the comparison below fixes only the
    // order of service, session and process calls.
    if (tool != "dpkg" && tool != "dpkg-query" && tool != "vqx-agent") order.push_back(call);
  }
  const std::string job = "vqx-agent-updater.service";
  // The engine's service is restarted and found running before the application is touched. The
  // application is then told to end, looked for, started in the user's session and looked for
  // again. The 1000 in these calls is the answer to the id call.
  const std::vector<std::string> expected = {
      "systemctl show --property=LoadState --property=MainPID " + job,
      "systemctl show --property=LoadState --property=MainPID " + job,
      "systemctl show --property=LoadState --property=MainPID " + job,
      "loginctl show-seat seat0 --property=ActiveSession --value",
      "loginctl show-session 3 --property=Name --property=Class",
      "id -u alice",
      "systemctl --user --machine=alice@ show --property=LoadState --value vqx-agent.service",
      "systemctl --user --machine=alice@ restart vqx-agent.service",
      "pgrep -u 1000 -f /usr/lib/vqx-agent/vqx-agent run",
      "pkill -TERM -u 1000 -x vqx-agent-app",
      "pgrep -u 1000 -x vqx-agent-app",
      "systemd-run --user --machine=alice@ --collect --quiet /usr/bin/vqx-agent-app",
      "pgrep -u 1000 -x vqx-agent-app",
  };
  EXPECT_EQ(order, expected);
}

// An application package that is absent, or of which only configuration files remain, counts as
// not installed; the run completes without stopping or starting an application.
TEST_F(RestartCoordinator, OnAHostWithoutTheApplicationRestartsTheEngineAlone) {
  std::filesystem::remove(layout_.installed(kSystemLayout.application_entry));
  for (const std::string status : {"", "not-installed", "config-files"}) {
    SCOPED_TRACE("application package: '" + status + "'");
    // A new fake for each status, so that the counts below begin at zero.
    FakeSystem system;
    system.engine_version_line = own_version_line();
    system.application_package = status;
    system.updater_pids = {42, 57};
    system.application_running = false;
    // The preceding successful run removed the marker, and without one the coordinator would
    // return 0 having done nothing.
    vqx::test::write_file(layout_.restart_marker, kMarker, 0600);
    // The old socket is closed and its file removed before the path is bound again.
    socket_ = {};
    std::filesystem::remove(layout_.socket_path);
    new_updater_running();
    Env env;
    env.use_processes(system).use_clock(sleeper_);
    std::ostringstream err;
    EXPECT_EQ(run_restart_coordinator(env, layout_, err), 0) << err.str();
    EXPECT_EQ(status_file(), *encode_restart_status("completed", kStatusCompletedMessage) + "\n");
    EXPECT_EQ(system.count("systemctl --user --machine=alice@ restart"), 1);
    EXPECT_EQ(system.count("pkill"), 0);
    EXPECT_EQ(system.count("systemd-run"), 0);
  }
}

// Only the installed files change to 0.4.11; the engine still prints the build's version, so the
// refusal comes from the application check. Half-finished package states are held to the same
// check as a complete installation.
TEST_F(RestartCoordinator, AnInstalledApplicationOfAnotherVersionIsStillRefused) {
  test::install_fake_release(layout_, "0.4.11");
  for (const std::string status : {"installed", "unpacked", "half-configured"}) {
    SCOPED_TRACE(status);
    system_.application_package = status;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(err_,
              "VQX updater restart coordinator: Installed Agent application version did not match the signed "
              "release.\n");
    EXPECT_EQ(system_.count("systemctl"), 0);
    EXPECT_TRUE(marker_kept());
  }
}

// The package status is empty, as on a host without the application, but here the query itself
// fails. That must stop the run, or a broken database would pass for a missing application.
TEST_F(RestartCoordinator, AnUnreadablePackageDatabaseIsNoHeadlessHost) {
  system_.application_package = "";
  system_.unknown_application_status = 2;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_, "VQX updater restart coordinator: Updater could not read whether the Agent application is installed.\n");
  EXPECT_TRUE(marker_kept());
}

TEST_F(RestartCoordinator, RetriesAMismatchedInstalledVersionForAMinuteOfVirtualTime) {
  system_.engine_version_line = "VQX Agent 0.4.11 (beta, Debian x86-64)";
  EXPECT_EQ(run(), 1);
  const std::string message = "Installed Agent engine version did not match the signed release.";
  EXPECT_EQ(err_, "VQX updater restart coordinator: " + message + "\n");
  EXPECT_EQ(system_.count("vqx-agent --version"), 120);
  // 120 attempts have 119 pauses of 500 ms between them, 59.5 seconds in all; there is no pause
  // after the last attempt.
  EXPECT_EQ(sleeper_.slept, std::chrono::milliseconds(119 * 500));
  EXPECT_EQ(system_.count("systemctl"), 0);
  EXPECT_TRUE(marker_kept());
}

TEST_F(RestartCoordinator, NeverInterruptsAnUpdaterThatKeepsItsInstallerChild) {
  new_updater_running();
  system_.updater_pids = {42};
  // More than the 241 looks that the coordinator makes, so the installer child outlasts its
  // patience. The new socket already exists, which shows that the socket alone doesn't let it go
  // on.
  system_.installer_child_checks = 1000;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_, "VQX updater restart coordinator: Coordinator would not interrupt the updater that is awaiting "
                  "dpkg.\n");
  EXPECT_EQ(system_.count("systemctl restart"), 0);
  EXPECT_EQ(system_.count("pgrep -P 42 -x dpkg"), 241);
  EXPECT_GE(sleeper_.slept, std::chrono::seconds(59));
  EXPECT_TRUE(marker_kept());
}

TEST_F(RestartCoordinator, RestartsAnOldUpdaterThatLingersWithoutInstaller) {
  system_.updater_pids = {42};
  // The socket and the new process appear only through the restart, so the run can't succeed
  // without it.
  system_.on_updater_restart = [this] {
    new_updater_running();
    system_.updater_pids = {57};
  };
  EXPECT_EQ(run(), 0) << err_;
  EXPECT_EQ(system_.count("systemctl restart vqx-agent-updater.service"), 1);
  // Ten virtual seconds pass before the restart, and none after it, because the new updater is
  // ready at once.
  EXPECT_EQ(sleeper_.slept, std::chrono::milliseconds(40 * 250));
}

TEST_F(RestartCoordinator, StartsAnUpdaterThatIsNotRunning) {
  // A MainPID of 0 is how systemd reports a service without a main process.
  system_.updater_pids = {0};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_, "VQX updater restart coordinator: Installed autonomous updater did not become ready in time.\n");
  EXPECT_EQ(system_.count("systemctl restart vqx-agent-updater.service"), 1);
  // 79 pauses of 250 ms make 19.75 seconds, all spent waiting for readiness; the ten seconds
  // granted to a lingering updater are not spent here.
  EXPECT_EQ(sleeper_.slept, std::chrono::milliseconds(79 * 250));
}

TEST_F(RestartCoordinator, NeedsAUserSignedInAtTheConsole) {
  const std::string message = "No signed-in desktop user is available for the protected restart.";
  struct Case {
    std::string session, user, session_class;
  } cases[] = {{"3", "root", "user"}, {"3", "Debian-gdm", "greeter"}, {"", "alice", "user"}, {"3", "a b", "user"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.session_class);
    // Resets both the scripted answers and the call log, so the count of user service calls
    // belongs to this case alone.
    system_ = FakeSystem();
    system_.engine_version_line = own_version_line();
    new_updater_running();
    // The process number changes between looks, so the updater counts as replaced and the run
    // reaches the session checks.
    system_.updater_pids = {57, 58};
    system_.active_session = c.session;
    system_.session_user = c.user;
    system_.session_class = c.session_class;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(err_, "VQX updater restart coordinator: " + message + "\n");
    EXPECT_EQ(status_file(), failed_with(message));
    EXPECT_EQ(system_.count("systemctl --user"), 0);
    EXPECT_TRUE(marker_kept());
    socket_.reset();
    std::filesystem::remove(layout_.socket_path);
  }
}

TEST_F(RestartCoordinator, RefusesRootsUserIdAndAServiceThatIsNotLoaded) {
  new_updater_running();
  system_.updater_pids = {57, 58};
  system_.user_id = "0";
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_, "VQX updater restart coordinator: Signed-in desktop user ID is invalid for the protected restart.\n");

  // Restores a valid user ID, so that the unloaded service is the only obstacle left for the
  // second run.
  system_.user_id = "1000";
  system_.engine_service_loaded = false;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_, "VQX updater restart coordinator: Installed Agent background service is not loaded for the "
                  "signed-in user.\n");
}

// An application that has to be killed doesn't fail the restart: one TERM, one KILL and one start,
// with status 0.
TEST_F(RestartCoordinator, KillsAnApplicationThatIgnoresTerminateForFiveSeconds) {
  new_updater_running();
  system_.updater_pids = {57, 58};
  system_.application_ignores_term = true;
  EXPECT_EQ(run(), 0) << err_;
  EXPECT_EQ(system_.count("pkill -TERM"), 1);
  EXPECT_EQ(system_.count("pkill -KILL"), 1);
  EXPECT_EQ(system_.count("systemd-run"), 1);
}

TEST(RestartStatus, KeepsAMessageWithALineFeedOutOfTheFile) {
  TempDir dir;
  const auto path = dir / "status.json";
  write_restart_status(path, "running", kStatusRunningMessage);
  EXPECT_EQ(vqx::test::read_file(path),
            "{\"message\":\"VQX is verifying the installed Agent before restart.\",\"schema\":\"vqx.agent-restart-"
            "status.v1\",\"status\":\"running\"}\n");
  EXPECT_EQ(vqx::test::file_mode(path) & 0777, 0600u);
  // A line feed, a bell, the two-byte form of U+0085 and DEL are all control characters. Such a
  // write leaves the earlier file untouched, as the check for "running" shows after the unknown
  // status has been tried too.
  for (std::string_view message : {"two\nlines", "bell\a", "c1 \xC2\x85 control", "del\x7F"}) {
    write_restart_status(path, "failed", message);
  }
  write_restart_status(path, "unknown", "fine");
  EXPECT_NE(vqx::test::read_file(path).find("\"running\""), std::string::npos);
  // The bytes C3 A9 form a printable letter, so bytes above 7F are not refused as such.
  write_restart_status(path, "failed", "caf\xC3\xA9 is fine");
  EXPECT_NE(vqx::test::read_file(path).find("\"failed\""), std::string::npos);
}

}  // namespace
}  // namespace vqx::updater
