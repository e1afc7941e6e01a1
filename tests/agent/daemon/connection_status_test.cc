/*
 * Checks how a successful contact rewrites the agent's status, and how the retry jitter follows
 * from the device id. The status tests fill in a status, apply the success to it in memory and
 * compare the fields. What is kept depends on the active flag, the backup phase passed in and the
 * message already stored. The jitter test goes through a real configuration file in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include "agent/daemon/connection_observation.h"
#include "config/agent_config.h"
#include "state/state_directory.h"
#include "support/temp_dir.h"

namespace vqx::daemon {
namespace {

// Must equal the text a failed contact writes, word for word. The message is what tells a failed
// contact from a failed backup, as both leave the state "attention".
constexpr std::string_view kConnectionFailed = "VQX could not reach or authenticate the connection service.";

struct SuccessCase {
  bool repository_ready;
  std::uint64_t ready_targets;
  std::string_view state;
  std::string_view message;
};

TEST(SuccessfulConnectionStatus, StateAndMessageFollowKeyAndTargets) {
  const SuccessCase cases[] = {
      {false, 3, "waiting-for-target", "Connected securely; waiting for the target repository key."},
      {true, 0, "waiting-for-target", "Connected securely; the authorized target is currently offline."},
      {true, 2, "connected", "Connected securely to an authorized VQX target."},
  };
  for (const auto& c : cases) {
    AgentRuntimeStatus status;
    status.last_error = "old";
    apply_successful_connection_status(status, "idle", c.repository_ready, c.ready_targets);
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.message, c.message);
    EXPECT_FALSE(status.last_error);
  }
}

TEST(SuccessfulConnectionStatus, AFailedBackupStaysVisible) {
  AgentRuntimeStatus status;
  status.state = "attention";
  status.message = "The backup failed.";
  status.last_error = "disk gone";
  // The whole status is compared, so this also catches a change to a field the test does not set.
  const auto before = status;
  apply_successful_connection_status(status, "failed", true, 1);
  EXPECT_EQ(status, before);
}

TEST(SuccessfulConnectionStatus, AFailedContactIsReplacedEvenAfterAFailedBackup) {
  AgentRuntimeStatus status;
  status.state = "attention";
  status.message = std::string(kConnectionFailed);
  status.last_error = "network";
  apply_successful_connection_status(status, "failed", true, 1);
  EXPECT_EQ(status.state, "connected");
  EXPECT_FALSE(status.last_error);
}

// The active flag outweighs the rest: a failed phase, no key and no targets would each call for
// another outcome, yet just the error is cleared.
TEST(SuccessfulConnectionStatus, ARunningBackupKeepsItsStateButLosesTheError) {
  AgentRuntimeStatus status;
  status.active = true;
  status.state = "backing-up";
  status.message = "Sending.";
  status.last_error = "old";
  apply_successful_connection_status(status, "failed", false, 0);
  EXPECT_EQ(status.state, "backing-up");
  EXPECT_EQ(status.message, "Sending.");
  EXPECT_FALSE(status.last_error);
}

AgentConfig config_with_device(std::string device_id) {
  AgentConfig config;
  config.device_id = std::move(device_id);
  config.tenant_id = "tenant";
  config.repository_id = "repository";
  config.api_origin = "https://api.example.test";
  config.connect_origin = "https://connect.example.test";
  config.service_key_id = "key";
  config.enrolled_at = "2026-01-05T10:00:00+00:00";
  return config;
}

// "dev_" sums to 414 and twenty letters a to 1940, together 2354, which leaves 29. Changing the
// last letter to j adds 9, giving 2363, which leaves 7. A missing or unparsable configuration
// gives 0.
TEST(ConnectionRetryJitter, IsTheDeviceIdByteSumModulo31) {
  test::TempDir dir;
  EXPECT_EQ(connection_retry_jitter(dir.path()), 0U);  // no configuration
  ASSERT_TRUE(
      AgentConfig::save_atomic(StateDirectory(dir.path()).config_file(), config_with_device("dev_aaaaaaaaaaaaaaaaaaaj")).has_value());
  EXPECT_EQ(connection_retry_jitter(dir.path()), 7U);
  ASSERT_TRUE(
      AgentConfig::save_atomic(StateDirectory(dir.path()).config_file(), config_with_device("dev_aaaaaaaaaaaaaaaaaaaa")).has_value());
  EXPECT_EQ(connection_retry_jitter(dir.path()), 29U);
  test::write_file(StateDirectory(dir.path()).config_file(), "{", 0600);
  EXPECT_EQ(connection_retry_jitter(dir.path()), 0U);
}

}  // namespace
}  // namespace vqx::daemon
