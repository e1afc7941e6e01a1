// The daemon's steps and the backup's readiness check that act for the
// enrollment, in process, against a trust pin replaced since enrollment:
// each is refused by the one service session before it reads a secret or
// asks the service anything. (The fleet update's outcome report has its own
// such test beside the release steps.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "agent/backup/repository_ready.h"
#include "agent/daemon/connection_observation.h"
#include "agent/fleet/fleet_control.h"
#include "protocol/trust_pin.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

class SwappedTrustPinSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", service_.ca_file().c_str(), 1);
    agent_ = std::make_unique<test::EnrolledAgent>(test::enroll_agent(service_, state_.root(), secrets_));
    std::string pin = test::read_file(service_.trust_file());
    const auto key_id = pin.find("vqx-test-");
    ASSERT_NE(key_id, std::string::npos);
    pin.replace(key_id, 9, "vqx-else-");
    test::write_file(other_trust_, pin, 0644);
  }

  test::TempDir dir_;
  test::TestServiceProcess service_{test::service_in(dir_ / "service")};
  StateDirectory state_{dir_ / "state"};
  std::filesystem::path secrets_ = dir_ / "secrets";
  std::filesystem::path other_trust_ = dir_ / "other-trust.json";
  std::unique_ptr<test::EnrolledAgent> agent_;
};

TEST_F(SwappedTrustPinSteps, EveryEnrolledStepRefusesAPinOfAnotherEnrollment) {
  int stores_opened = 0;
  Env env;
  env.use_secret_store([&]() -> Result<std::unique_ptr<SecretStore>> {
    ++stores_opened;
    return test::secret_store_in(secrets_);
  });
  fleet::FleetControl fleet_control(env, fleet::FleetControlOptions{}, std::cerr);
  const daemon::DaemonPaths paths{state_, other_trust_};
  daemon::WorkerSlot worker;

  struct Case {
    const char* step;
    std::function<Result<void>()> run;
  };
  // In this order: the readiness check asks for the repository key only while
  // the store has none, and the fleet control step does nothing until it has.
  const Case cases[] = {
      {"repository readiness",
       [&] { return backup::ensure_repository_ready(env, state_, other_trust_, *agent_->store); }},
      {"connection observation",
       [&]() -> Result<void> {
         VQX_RETURN_IF_ERROR(daemon::observe_connection(env, state_, other_trust_, *agent_->store));
         return ok();
       }},
      {"fleet control",
       [&] {
         const std::vector<std::uint8_t> key(32, 7);
         EXPECT_TRUE(agent_->store->put_repository_secret(key).has_value());
         stores_opened = 0;
         return fleet_control.process_fleet_control(paths, worker);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run().error(), AgentError::protocol(kTrustPinMismatch)) << c.step;
  }
  EXPECT_EQ(stores_opened, 1) << "the fleet step read only whether the key is there";
  EXPECT_FALSE(std::filesystem::exists(state_.status_file())) << "nothing was recorded";
}

}  // namespace
}  // namespace vqx
