/*
 * Checks how Result carries a value or an error through the two propagation macros, and that
 * reading the wrong side ends the process.
 */
#include "error/result.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return AgentError::invalid_input("not positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure the macro returns the error from doubled() at once; otherwise x holds the value for
  // the next line: 4 gives 8.
  VQX_TRY(const int x, parse_positive(v));
  return 2 * x;
}

Result<void> check(int v) {
  VQX_RETURN_IF_ERROR(parse_positive(v));
  return ok();
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(doubled(4).value(), 8);
  const auto failed = doubled(-1);
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error().display(), "not positive");
  EXPECT_TRUE(check(1).has_value());
  EXPECT_EQ(check(0).error().kind(), ErrorKind::InvalidInput);
}

TEST(Result, BoolValuesDoNotConvertToTheirSuccess) {
  // This is a success that holds false, so has_value() and value() must be read separately.
  const Result<bool> r = false;
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(r.value());
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  const Result<int> failed = AgentError::io(0, {});
  EXPECT_DEATH((void)failed.value(), "internal error");
}

}  // namespace
}  // namespace vqx
