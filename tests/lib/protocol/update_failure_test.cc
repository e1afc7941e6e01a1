/*
 * Checks the cleaning of update failure text for display: prefix removal, control characters,
 * spacing, invalid UTF-8, a fallback sentence and a length cap.
 */
#include "protocol/update_failure.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

TEST(SanitizeUpdateFailure, CleansPrefixControlsAndSpacing) {
  // Runs of controls and spaces become one space, so the DEL and U+0085 before "two" leave a
  // single gap. The literal after \x07 is split because the hex escape would otherwise take in the
  // "c".
  const std::pair<std::string, std::string> cases[] = {
      {"VQX Agent:   \n", "The verified Agent update did not complete."},
      {"", "The verified Agent update did not complete."},
      {" \t\r\n ", "The verified Agent update did not complete."},
      {"  a\tb\x07" "c  ", "a b c"},
      {"VQX Agent: VQX update package is too large\n", "VQX update package is too large"},
      {"  VQX Agent:x", "x"},
      {"vqx agent: kept", "vqx agent: kept"},
      {"one\x1b[31mred\x7f\xC2\x85two", "one [31mred two"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {std::string(600, 'x'), std::string(500, 'x')},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(sanitize_update_failure(input), expected) << input.substr(0, 40);
  }
}

TEST(SanitizeUpdateFailure, CutsAtCharactersNotBytes) {
  std::string accented;
  // The cap is 500 characters: 600 of these two-byte characters are cut to 500, which is 1000
  // bytes.
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";  // é
  const std::string cut = sanitize_update_failure(accented);
  EXPECT_EQ(cut.size(), 1000u);
  EXPECT_EQ(cut.substr(0, 4), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace vqx
