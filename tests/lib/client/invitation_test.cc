/*
 * Checks the two text rules for invitations: trimming strips ASCII and Unicode white space from
 * both ends, and acceptance refuses empty text as well as white space at the start or inside.
 */
#include "client/invitation.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

TEST(InvitationText, SurroundingWhiteSpaceIsTrimmedIncludingUnicodeSpaces) {
  EXPECT_EQ(trim_unicode_white_space("  inv_abc\r\n"), "inv_abc");
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0inv_abc\xE3\x80\x80"), "inv_abc");  // NO-BREAK SPACE, IDEOGRAPHIC SPACE
  EXPECT_EQ(trim_unicode_white_space(" \t\n"), "");
  EXPECT_EQ(trim_unicode_white_space("inv_\xC3\xA9"), "inv_\xC3\xA9");  // a trailing é is kept whole
}

TEST(InvitationText, MustBeNonEmptyWithoutAnyWhiteSpace) {
  EXPECT_TRUE(invitation_text_acceptable("inv_abc-DEF_123"));
  // The literals are split after a hex escape because the letters "abc" would otherwise be read as
  // further hex digits.
  const std::string_view refused[] = {"", "inv abc", "inv\tabc", "inv\x0b" "abc", "inv\x0c" "abc", " inv",
                                      "inv\xC2\x85" "abc", "inv\xE2\x80\xA8" "abc", "inv\xE2\x80\x8A" "abc",
                                      "inv\xE1\x9A\x80" "abc"};
  for (const auto text : refused) EXPECT_FALSE(invitation_text_acceptable(text)) << text;
  // A zero-width space is not White_Space.
  EXPECT_TRUE(invitation_text_acceptable("inv\xE2\x80\x8B" "abc"));
}

}  // namespace
}  // namespace vqx
