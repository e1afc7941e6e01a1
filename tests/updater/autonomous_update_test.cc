// autonomous-update end to end: vqx-agent downloads and verifies the release
// that vqx-testservice publishes, found at the engine's default origins (which
// the test points at that service), then hands it
// to the updater service on a private socket, which verifies it again with
// the signed catalog it fetches itself and installs it into a scratch root.
#include <gtest/gtest.h>

#include "os/utc_time.h"
#include "product/system_layout.h"
#include "updater/updater_fixture.h"

namespace vqx::updater {
namespace {

class AutonomousUpdate : public UpdaterService {
 protected:
  void SetUp() override {
    if (!vqx::test::build_lets_tests_move_default_origins() || build::kReleaseHost != "127.0.0.1" ||
        build::kUpdaterSocketVariable.empty()) {
      GTEST_SKIP() << "this build's origins, release host or updater socket are not the test ones";
    }
    service_ = std::make_unique<vqx::test::TestServiceProcess>(vqx::test::service_in(dir_ / "service"));
    publish(packages_->newer, kNewer);
    // The engine's trust pin, with the release key's policy and keyring beside
    // it where the installed package puts them.
    const auto pin_folder = layout_path(kSystemLayout.trust_file).parent_path().relative_path();
    std::filesystem::create_directories(trust_.parent_path());
    std::filesystem::copy_file(service_->trust_file(), trust_);
    for (std::string_view folder : {kSystemLayout.signature_policies, kSystemLayout.signature_keyrings}) {
      std::filesystem::create_directories(trust_.parent_path() / folder);
      std::filesystem::copy(root_ / pin_folder / folder, trust_.parent_path() / folder,
                            std::filesystem::copy_options::recursive);
    }
    // What the engine reads, readable by alice as the installed files are.
    std::filesystem::copy_file(service_->ca_file(), ca_file_);
    ::chmod(ca_file_.c_str(), 0644);
    ::chmod(trust_.parent_path().c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(trust_.parent_path())) {
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
  }

  // The engine of a user whose home is `home`, asking the updater under test.
  vqx::test::ProgramResult autonomous_update(const std::filesystem::path& home) {
    return engine({"autonomous-update", "--trust", trust_.string()}, home);
  }

  // The engine runs as alice, the login account of the scratch passwords
  // database, as a user's engine would: the updater takes the sender from the
  // connection and accepts only her own package in her own home.
  vqx::test::ProgramResult engine(std::vector<std::string> arguments, const std::filesystem::path& home) {
    const std::string alice = std::to_string(kAlice);
    std::vector<std::string> as_alice{"--reuid=" + alice, "--regid=" + alice, "--clear-groups",
                                      vqx::test::built_program("src/agent/vqx-agent").string()};
    as_alice.insert(as_alice.end(), arguments.begin(), arguments.end());
    return vqx::test::run_program({"/usr/bin/setpriv",
                                   std::move(as_alice),
                                   "",
                                   {{"SSL_CERT_FILE", ca_file_.string()},
                                    {"HOME", home.string()},
                                    {"XDG_STATE_HOME", (home / ".local/state").string()},
                                    {std::string(build::kUpdaterSocketVariable), socket_.string()},
                                    vqx::test::default_origins_at(*service_)}});
  }

  std::filesystem::path trust_ = dir_ / "engine-trust/trust-v1.json";
  std::filesystem::path ca_file_ = dir_ / "engine-ca.pem";
};

TEST_F(AutonomousUpdate, TheUpdaterInstallsTheReleaseTheEngineVerifiedAndEnds) {
  start({}, {});
  const auto result = autonomous_update(home_);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "The verified Agent update was handed to the autonomous VQX updater.\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(std::filesystem::exists(socket_));
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
  EXPECT_TRUE(std::filesystem::is_empty(staging_));
  EXPECT_TRUE(std::filesystem::exists(updates_ / "VQX-Agent-0.4.13.deb"));

  // The upgrade asks for the protected restart (the product package's upgrade
  // script writes this marker; these test packages carry no scripts). The
  // coordinator the path unit starts is the newly installed release's: it
  // finds its own version installed, brings the new programs up and clears
  // the request.
  vqx::test::write_file(marker_, "restart-required\n", 0600);
  const auto stubs = make_tool_stubs();
  const vqx::UniqueFd new_updater = listen_as_new_updater();
  program_version_ = std::string(kNewer);
  write_layout(kNewer, "", "0.4.0", stubs);
  expect_coordinator_completes();
}

// A fleet-ordered update goes the same way, driven by the detached worker,
// whose record then tells the daemon that the updater installed it.
TEST_F(AutonomousUpdate, TheFleetUpdateWorkerRecordsTheInstallationTheUpdaterMade) {
  start({}, {});
  const auto state = home_ / "fleet-state";
  const std::string now = format_rfc3339(utc_now());
  const auto record = [&](std::string_view phase) {
    return R"({"schema":"vqx.pending-fleet-update.v1","commandId":"cmd_0123456789abcdef01234567",)"
           R"("eventId":"evt_0123456789abcdef01234567","repositoryId":"repo_1",)"
           R"("targetDeviceId":"dev_target0123456789abcdef","expectedVersion":"0.4.13","requestedAt":")" +
           now + R"(","updatedAt":")" + now + R"(","phase":")" + std::string(phase) + R"(","error":null})" "\n";
  };
  std::filesystem::create_directories(state);
  vqx::test::write_file(state / "pending-fleet-update.json", record("accepted"), 0600);
  give_to(state, kAlice);

  const auto worker = engine({"fleet-update-worker", "--state", state.string(), "--trust", trust_.string()}, home_);
  EXPECT_EQ(worker.err, "");
  EXPECT_EQ(worker.out, "");
  EXPECT_EQ(worker.exit_status, 0);
  const std::string recorded = vqx::test::read_file(state / "pending-fleet-update.json");
  EXPECT_TRUE(recorded.find(R"("phase":"installed","error":null})") != std::string::npos) << recorded;
  EXPECT_EQ(wait_for_exit(std::chrono::seconds(20)), 0);
  EXPECT_EQ(test::installed_package_version(root_), "0.4.13");
}

TEST_F(AutonomousUpdate, NothingIsInstalledWithoutAnUpdaterOrFromAHomeItDoesNotAccept) {
  const auto refused = [this](const std::filesystem::path& home) {
    const auto result = autonomous_update(home);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    return result.err;
  };
  // No updater listens on the private socket yet: the verified package stays.
  EXPECT_EQ(refused(home_),
            "VQX Agent: Autonomous updates require one password-authorized VQX Agent 0.4 installation\n");
  EXPECT_TRUE(std::filesystem::exists(updates_ / "VQX-Agent-0.4.13.deb"));

  start({}, {});
  std::filesystem::create_directories(dir_ / "elsewhere/mallory");
  give_to(dir_ / "elsewhere", kAlice);
  EXPECT_EQ(refused(dir_ / "elsewhere/mallory"), "VQX Agent: Updater package path or permissions are unsafe.\n");
  expect_nothing_installed();
  EXPECT_TRUE(std::filesystem::is_socket(socket_));  // it goes on serving
}

}  // namespace
}  // namespace vqx::updater
