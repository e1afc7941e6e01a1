/*
 * Opens a service session from two files on disk, the saved enrollment and the trust pin, and
 * checks what comes out or which error wins. SetUp writes the pin, and each test saves an
 * enrollment, or leaves it out, before calling open. The enrollment's service key id has to agree
 * with the pin's.
 */
#include "state/service_session.h"

#include <gtest/gtest.h>

#include "lib/protocol/protocol_test_keys.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx {
namespace {

using test::TempDir;

// Only the key id varies, so a test can make the enrollment agree or disagree with the pin.
AgentConfig enrolled_under(std::string key_id) {
  AgentConfig c;
  c.device_id = "dev_abcdefghijklmnopqrst";
  c.tenant_id = "tenant-1";
  c.repository_id = "repo-1";
  c.signing_public_key = "c2lnbg";
  c.encryption_public_key = "ZW5j";
  c.api_origin = "https://api.vqx.example";
  c.connect_origin = "https://connect.vqx.example";
  c.service_key_id = std::move(key_id);
  c.enrolled_at = "2026-01-05T10:20:30+00:00";
  return c;
}

class ServiceSessionOpen : public ::testing::Test {
 protected:
  void SetUp() override { test::write_file(trust_, test::service_pin().to_json(), 0644); }

  TempDir dir_;
  StateDirectory state_{dir_ / "state"};
  std::filesystem::path trust_ = dir_ / "trust-v1.json";
  // Must be declared before env_, whose initialiser uses it. Read as Unix seconds, the value is
  // 2026-01-05T10:20:30 UTC, the moment in enrolled_at.
  test::PinnedClock clock_{UtcTime{1'767'608'430, 0}};
  Env env_ = [this] {
    Env env;
    env.use_clock(clock_);
    return env;
  }();
};

TEST_F(ServiceSessionOpen, TheEnrollmentAndItsPinGiveTheClientOfTheEnrolledOrigins) {
  ASSERT_TRUE(AgentConfig::save_atomic(state_.config_file(), enrolled_under("service-key-1")).has_value());
  const auto session = ServiceSession::open(env_, state_, trust_);
  ASSERT_TRUE(session.has_value()) << session.error().display();
  EXPECT_EQ(session->config, enrolled_under("service-key-1"));
  // The client dates its requests on the Env's clock.
  EXPECT_EQ(&session->client.clock(), &clock_);
}

TEST_F(ServiceSessionOpen, APinOfAnotherKeyIsRefused) {
  ASSERT_TRUE(AgentConfig::save_atomic(state_.config_file(), enrolled_under("service-key-0")).has_value());
  EXPECT_EQ(ServiceSession::open(env_, state_, trust_).error(), AgentError::protocol(kTrustPinMismatch));
}

TEST_F(ServiceSessionOpen, WithoutAnEnrollmentTheConfigurationsLoadErrorComesFirst) {
  // With both files absent, the error names the configuration, which shows that it is loaded
  // before the pin.
  std::filesystem::remove(trust_);
  const auto opened = ServiceSession::open(env_, state_, trust_);
  ASSERT_TRUE(opened.has_error());
  EXPECT_TRUE(opened.error().is(ErrorKind::Io));
  EXPECT_EQ(opened.error().context(), "lstat " + state_.config_file().string());
}

TEST_F(ServiceSessionOpen, AMissingTrustFileIsTheTrustLoadsError) {
  ASSERT_TRUE(AgentConfig::save_atomic(state_.config_file(), enrolled_under("service-key-1")).has_value());
  std::filesystem::remove(trust_);
  EXPECT_TRUE(ServiceSession::open(env_, state_, trust_).error().is(ErrorKind::Io));
}

}  // namespace
}  // namespace vqx
