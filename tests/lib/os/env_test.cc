// The Env a program builds in main: the system's parts until a test gives
// its own, and a secret store only when the program names how to open one.
#include "os/env.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_clocks.h"

namespace vqx {
namespace {

// Accepts writes without keeping them and answers each read with an Identity error; the test below
// needs a store that can be opened, not one that works.
class NoSecrets final : public SecretStore {
 public:
  Result<void> put_identity(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override { return ok(); }
  Result<SecretBytes> signing_seed() override { return AgentError::identity("none"); }
  Result<SecretBytes> encryption_secret() override { return AgentError::identity("none"); }
  Result<SecretBytes> repository_secret() override { return AgentError::identity("none"); }
  Result<void> put_repository_secret(std::span<const std::uint8_t>) override { return ok(); }
  void clear_identity() override {}
};

TEST(Env, StartsWithTheSystemsPartsAndNoSecretStore) {
  const Env env;
  // Comparing addresses shows that a fresh Env hands out the shared system objects rather than its
  // own copies.
  EXPECT_EQ(&env.clock(), &system_clock());
  EXPECT_EQ(&env.processes(), &system_processes());
  const auto store = env.open_secret_store();
  ASSERT_TRUE(store.has_error());
  EXPECT_TRUE(store.error().is(ErrorKind::Identity));
}

TEST(Env, APartGivenReplacesTheSystemsOneAndCopiesKeepIt) {
  test::PinnedClock clock(UtcTime{1'767'608'430, 0});
  int opened = 0;
  Env env;
  env.use_clock(clock).use_secret_store([&]() -> Result<std::unique_ptr<SecretStore>> {
    // The counter is captured by reference, so an open made through the copy of the Env still
    // shows up here.
    ++opened;
    return std::unique_ptr<SecretStore>(std::make_unique<NoSecrets>());
  });
  const Env copy = env;
  EXPECT_EQ(copy.clock().wall_now().seconds, 1'767'608'430);
  EXPECT_TRUE(copy.open_secret_store().has_value());
  // Neither registering the opener nor copying the Env ran it; the single count comes from
  // open_secret_store.
  EXPECT_EQ(opened, 1);
}

TEST(Env, TheSystemFileAndSocketLayersReachTheSystem) {
  const Env env;
  EXPECT_TRUE(env.files().link_status("/").has_value());
  // The errno survives the layer, so callers can tell a missing path from other failures.
  EXPECT_EQ(env.files().link_status("/nonexistent/vqx").error().os_error(), ENOENT);
  EXPECT_TRUE(env.sockets().connect_unix("/nonexistent/vqx.sock").has_error());
}

}  // namespace
}  // namespace vqx
