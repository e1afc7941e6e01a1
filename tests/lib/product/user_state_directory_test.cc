// The one rule for the user's state directory, read from the environment as
// every program of the product reads it.
#include "product/user_state_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "os/user_home.h"
#include "product/build_config.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

TEST(UserStateDirectory, FollowsXdgStateHomeWhenSetAndTheHomeOtherwise) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  vqx::test::TempDir dir;
  const std::string id(build::kAgentIdentifier);

  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  const auto moved = default_state_directory();
  ::unsetenv("XDG_STATE_HOME");
  const auto standard = default_state_directory();
  old ? ::setenv("XDG_STATE_HOME", old->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");

  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved.value(), dir / "state" / id);
  ASSERT_TRUE(standard.has_value());
  ASSERT_TRUE(user_home_directory().has_value());
  EXPECT_EQ(standard.value(), *user_home_directory() / ".local" / "state" / id);
  EXPECT_FALSE(std::filesystem::exists(dir / "state"));  // named, not created
}

}  // namespace
}  // namespace vqx
