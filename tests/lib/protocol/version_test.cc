/*
 * Checks the reading of a three-part numeric core from version text and the comparisons built on
 * it. Suffixes after a hyphen are ignored, and unreadable text makes a comparison false.
 */
#include "protocol/version.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

TEST(VersionCore, ReadsTheNumericCoreOfAVersionText) {
  struct Case {
    std::string text;
    std::optional<VersionCore> core;
  };
  // Parts are 32-bit: 4294967295 fits and one more is refused, not wrapped. A plus sign before
  // digits is accepted. The last two cases fix the length limit: six characters and 58 letters
  // make 64, which passes, and 65 does not.
  const Case cases[] = {
      {"0.4.12-beta.1", VersionCore{0, 4, 12}},
      {"0.4.12", VersionCore{0, 4, 12}},
      {"+1.+2.+3", VersionCore{1, 2, 3}},
      {"4294967295.0.0", VersionCore{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.+", std::nullopt},
      {"1.2.x", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-" + std::string(58, 'a'), VersionCore{1, 2, 3}},
      {"1.2.3-" + std::string(59, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_core(c.text), c.core) << c.text;
}

TEST(VersionPredicates, CompareOnlyTheCore) {
  EXPECT_TRUE(version_is_compatible("0.4.12-beta.1", {"0.4.12", "0.4.12"}));
  EXPECT_FALSE(version_is_compatible("0.4.11", {"0.4.12", "0.4.13"}));
  EXPECT_FALSE(version_is_compatible("0.4.14", {"0.4.12", "0.4.13"}));
  // A range whose minimum is above its latest admits nothing.
  EXPECT_FALSE(version_is_compatible("0.4.12", {"0.4.13", "0.4.11"}));
  EXPECT_FALSE(valid_product_range({"0.4.13", "0.4.11"}));
  EXPECT_FALSE(valid_product_range({"0.4", "0.4.11"}));
  EXPECT_TRUE(version_is_newer("0.4.12-beta.1", "0.4.13"));
  EXPECT_FALSE(version_is_newer("0.4.12-beta.1", "0.4.12"));
  // An unreadable candidate does not count as newer.
  EXPECT_FALSE(version_is_newer("0.4.12", "bad"));
  // True needs the first version to be at or above the second and below the third: 0.4.12 fails
  // against a minimum of 0.4.13 and against an equal latest.
  EXPECT_TRUE(release_is_newer("0.4.12", "0.4.0", "0.5.0"));
  EXPECT_FALSE(release_is_newer("0.4.12", "0.4.13", "0.5.0"));
  EXPECT_FALSE(release_is_newer("0.4.12", "0.4.0", "0.4.12"));
}

}  // namespace
}  // namespace vqx
