/*
 * Checks how Options looks up named values and flags in a plain list of arguments. Lookups return
 * either a value or an error whose displayed text is compared, and an optional path or text that
 * is absent is an empty optional, not an error. The state directory and trust file are derived
 * from the same lookups.
 */
#include "agent/cli/options.h"

#include <gtest/gtest.h>

#include "product/system_layout.h"

namespace vqx::cli {
namespace {

TEST(Options, TheFirstOccurrenceWinsAndAnyNextArgumentIsTheValue) {
  // --snapshot occurs twice and yields "a", the first value. --source takes the next word whatever
  // it looks like, so its path is "--trust".
  const std::vector<std::string> args = {"--snapshot", "a", "--snapshot", "b", "--source", "--trust", "--verbose"};
  const Options options(args);
  EXPECT_EQ(options.required_path("--snapshot").value(), std::filesystem::path("a"));
  EXPECT_EQ(options.required_path("--source").value(), std::filesystem::path("--trust"));
  EXPECT_FALSE(options.path("--state").value().has_value());
  EXPECT_TRUE(options.flag("--verbose"));
  EXPECT_FALSE(options.flag("--json-stdin"));
}

TEST(Options, MissingValuesAndMissingRequiredPathsHaveTheirOwnMessages) {
  const std::vector<std::string> trailing = {"--source"};
  // The option is present but last, which differs from the case below, where --source does not
  // occur at all.
  EXPECT_EQ(Options(trailing).required_path("--source").error().display(), "An VQX Agent option is missing its value");
  const std::vector<std::string> none = {"--target", "dev_x"};
  EXPECT_EQ(Options(none).required_path("--source").error().display(), "A required VQX Agent path option is missing");
  EXPECT_EQ(Options(none).text("--target").value(), std::optional<std::string>("dev_x"));
}

TEST(Options, TextOptionsMustBeUtf8ButPathsMayBeAnyBytes) {
  // 0xFF and 0xFE are never valid in UTF-8. A file name on a POSIX system may still contain them,
  // so paths must come through byte for byte.
  const std::vector<std::string> args = {"--target", "dev_\xff", "--state", "/tmp/\xff\xfe"};
  const Options options(args);
  EXPECT_EQ(options.text("--target").error().display(), "An VQX Agent option contains invalid text");
  EXPECT_EQ(options.path("--state").value()->string(), "/tmp/\xff\xfe");
  EXPECT_EQ(options.state_directory().value().root().string(), "/tmp/\xff\xfe");
}

TEST(Options, TrustFileDefaultsToTheInstalledPin) {
  const std::vector<std::string> none;
  EXPECT_EQ(Options(none).trust_file().value(), installed_trust_file());
  const std::vector<std::string> given = {"--trust", "/x/trust.json"};
  EXPECT_EQ(Options(given).trust_file().value(), std::filesystem::path("/x/trust.json"));
}

}  // namespace
}  // namespace vqx::cli
