// End-to-end tests of `status`: real process, temporary state and secret store.
#include <gtest/gtest.h>

#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "os/file_secret_items.h"
#include "product/build_config.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// Sets up the pieces that status reads, one at a time: the enrollment file under state_ and the
// secrets under data_. Both paths are built from dir_, which must therefore be declared first.
class StatusCommand : public ::testing::Test {
 protected:
  // --verbose is not an option of status, so each run also prints the notice about an ignored
  // argument on standard error. XDG_DATA_HOME moves the program's key store into the temporary
  // directory.
  test::ProgramResult status() {
    return test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                              .arguments = {"status", "--state", state_.string(), "--verbose"},
                              .input = {},
                              .environment = {{"XDG_DATA_HOME", data_.string()}}});
  }

  ItemSecretStore store() {
    // The folder and the item name must match those the program derives from XDG_DATA_HOME and its
    // identifier; otherwise secrets stored here would not be found by the process under test.
    return ItemSecretStore(std::make_unique<FileSecretItems>(
        data_ / std::string(build::kAgentIdentifier) / "keychain", std::string(build::kAgentIdentifier) + ".identity.v1"));
  }

  // Writes only the enrollment document, without contacting a service or creating keys. A test
  // that needs the device identity has to store it separately.
  void enroll() {
    AgentConfig c;
    c.device_id = "dev_abcdefghijklmnopqrst";
    c.tenant_id = "tenant";
    c.repository_id = "repo-42";
    c.api_origin = "https://api.vqx.example";
    c.connect_origin = "https://connect.vqx.example";
    c.enrolled_at = "2026-01-05T10:20:30+00:00";
    ASSERT_TRUE(AgentConfig::save_atomic(state_ / "config.json", c).has_value());
  }

  TempDir dir_;
  std::filesystem::path state_ = dir_ / "state";
  std::filesystem::path data_ = dir_ / "data";
};

TEST_F(StatusCommand, WithoutEnrollmentFailsWithTheIoText) {
  const auto result = status();
  EXPECT_EQ(result.exit_status, 1);
  // The ignored argument is named first; the fixed sentence is followed by its cause and a hint.
  EXPECT_EQ(result.err, "vqx-agent status: ignoring unknown argument: --verbose\n"
                        "VQX Agent: VQX could not access the requested local data\n"
                        "  lstat " + (state_ / "config.json").string() + ": No such file or directory\n"
                        "  This computer is not enrolled in this state directory; run vqx-agent enroll first.\n");
}

TEST_F(StatusCommand, MissingDeviceIdentityFails) {
  // With the enrollment file in place the command gets past the previous test's error and stops at
  // the missing identity.
  enroll();
  const auto result = status();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "vqx-agent status: ignoring unknown argument: --verbose\n"
                        "VQX Agent: The VQX signing identity is unavailable in the VQX key store\n");
}

TEST_F(StatusCommand, ReportsDeviceRepositoryAndKeyReadiness) {
  enroll();
  auto secrets = store();
  // The fixed byte patterns stand for 32-byte values. The exact comparisons of the output below
  // also show that none of them is printed.
  ASSERT_TRUE(secrets.put_identity(std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(32, 2)).has_value());
  const std::string head =
      "VQX Agent is enrolled and its private material is available from the VQX key store.\n"
      "Device: dev_abcdefghijklmnopqrst\nRepository: repo-42\n";

  auto result = status();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // A missing repository key is a normal waiting state, so the exit status is 0, unlike a missing
  // identity.
  EXPECT_EQ(result.out, head + "Repository key: awaiting authorized target provisioning\n");

  // Each status run is a new process, so the second one can learn of this secret only from the
  // files in the store.
  ASSERT_TRUE(secrets.put_repository_secret(std::vector<std::uint8_t>(32, 3)).has_value());
  result = status();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, head + "Repository key: ready\n");
}

}  // namespace
}  // namespace vqx
