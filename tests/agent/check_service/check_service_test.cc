// check-service end to end: vqx-agent against vqx-testservice. The command
// always contacts the build's default origins, so the test points them at
// its own service, on the ports that service chose.
#include <gtest/gtest.h>


#include "product/build_config.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

// Runs the real agent's check-service command against a test service and judges it by exit status,
// both output streams and the status file it leaves behind. A scenario calls start() before
// check_service(), because start() stores in origins_ the environment entry that leads the agent
// to that service's ports. The scenarios build on each other: each one after the first begins with
// the status file the one before it left.
class CheckService : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, since without movable origins the agent would
  // contact the real default ones instead of the test service.
  void SetUp() override {
    if (!test::build_lets_tests_move_default_origins()) {
      GTEST_SKIP() << "this build does not let tests move its default origins";
    }
  }

  // The caller must hold the returned pointer for as long as the scenario needs the service.
  std::unique_ptr<test::TestServiceProcess> start(std::vector<std::string> faults = {}) {
    auto options = test::service_in(dir_ / "service");
    options.faults = std::move(faults);
    auto service = std::make_unique<test::TestServiceProcess>(std::move(options));
    origins_ = test::default_origins_at(*service);
    return service;
  }

  test::ProgramResult check_service() {
    return test::run_program({test::built_program("src/agent/vqx-agent"),
                              {"check-service", "--state", state_.string(), "--trust", (dir_ / "service/trust-v1.json").string()},
                              "",
                              {{"SSL_CERT_FILE", (dir_ / "service/ca.pem").string()}, {"HOME", dir_.path().string()}, origins_}});
  }

  AgentRuntimeStatus status() { return StateDirectory(state_).load_status().value(); }

  test::TempDir dir_;
  std::filesystem::path state_ = dir_ / "state";
  // It outlives the service it describes, and the last scenario relies on that to aim the agent at
  // ports nobody serves any more.
  std::pair<std::string, std::string> origins_;  // of the service started last
};

// The scenarios share one state directory, in this order.
TEST_F(CheckService, ReportsCompatibilityRecordsTheContactAndLeavesStatusAloneOnFailure) {
  {
    const auto service = start({"envelope=bad-signature"});
    const auto result = check_service();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "VQX Agent: VQX signed payload did not verify\n");
    // The state directory is still fresh here, so a missing file proves that the failed check
    // wrote no status.
    EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).status_file()));
  }
  {
    const auto service = start();
    const auto result = check_service();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "VQX service is reachable; compatibility compatible.\n");
    const auto s = status();
    EXPECT_TRUE(s.service_reachable);
    EXPECT_TRUE(s.last_contact_at.has_value());
    EXPECT_EQ(s.state, "setup-required");
    EXPECT_EQ(s.message, "VQX service is reachable. Enroll this computer to connect a target.");
    EXPECT_EQ(s.compatibility, "compatible");
    EXPECT_EQ(s.service_version, "1.0.0");
    EXPECT_EQ(s.latest_agent_version, "0.4.12");
    EXPECT_FALSE(s.agent_update_available);
    EXPECT_FALSE(s.last_error.has_value());
  }
  {
    const auto service = start({"compatibility=404"});
    const auto result = check_service();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "VQX service is reachable; compatibility legacy-v1.\n");
    const auto s = status();
    EXPECT_EQ(s.compatibility, "legacy-v1");
    // The previous scenario stored 1.0.0 and 0.4.12, so empty fields show that a legacy answer
    // clears old versions rather than keeping them.
    EXPECT_FALSE(s.service_version.has_value());
    EXPECT_FALSE(s.latest_agent_version.has_value());
  }
  {
    // An enrolled Mac keeps its own state and message.
    auto s = status();
    s.enrolled = true;
    s.state = "connected";
    s.message = "Connected securely to an authorized VQX target.";
    ASSERT_TRUE(StateDirectory(state_).save(s).has_value());
    const auto service = start();
    EXPECT_EQ(check_service().exit_status, 0);
    EXPECT_EQ(status().state, "connected");
    EXPECT_EQ(status().message, "Connected securely to an authorized VQX target.");
  }
  // The last service went out of scope with its block, so this check finds nothing listening.
  // Comparing the file's full text also catches a changed timestamp or error field.
  const std::string before = test::read_file(StateDirectory(state_).status_file());
  const auto result = check_service();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "VQX Agent: VQX could not reach " + std::string(build::kServiceDomain) +
                            "; check the Internet connection, firewall, VPN, or proxy\n");
  EXPECT_EQ(test::read_file(StateDirectory(state_).status_file()), before);
}

}  // namespace
}  // namespace vqx
