/*
 * Checks the conversion between RFC 3339 text and a UTC time of seconds and nanoseconds in both
 * directions, and the whole-second difference of two such times.
 */
#include "os/utc_time.h"

#include <gtest/gtest.h>

namespace vqx {
namespace {

TEST(Rfc3339, ReadsZuluOffsetsAndFractions) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  // The offset is taken off the local time: 12:20:30+02:00 and 05:50:30-04:30 both come to
  // 10:20:30 UTC, hence the same seconds.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2026-01-05T10:20:30Z", 1767608430, 0},
      {"2026-01-05T10:20:30.5Z", 1767608430, 500000000},
      {"2026-01-05T10:20:30.123456789+00:00", 1767608430, 123456789},
      {"2026-01-05T12:20:30+02:00", 1767608430, 0},
      {"2026-01-05T05:50:30-04:30", 1767608430, 0},
      {"2026-01-05t10:20:30z", 1767608430, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
  }
}

// The day is checked against its month and year: 29 February is refused here for 2025 and read
// above for 2024. An offset is required and needs its colon.
TEST(Rfc3339, RefusesTextsThatAreNotDateTimes) {
  for (const char* bad : {"", "2026-01-05", "2026-01-05T10:20:30", "2026-01-05 10:20:30Z", "2026-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-01-05T24:00:00Z", "2026-01-05T10:20:30.Z",
                          "2026-01-05T10:20:30+0200", "2026-01-05T10:20:30Z ", "26-01-05T10:20:30Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

// The fraction is written in groups of three digits, dropping trailing groups that are zero:
// 123000000 ns gives ".123", while 1 ns needs all nine digits.
TEST(Rfc3339, WritesTheEngineFormWithTheFewestFractionGroups) {
  EXPECT_EQ(format_rfc3339({1767608430, 0}), "2026-01-05T10:20:30+00:00");
  EXPECT_EQ(format_rfc3339({1767608430, 123000000}), "2026-01-05T10:20:30.123+00:00");
  EXPECT_EQ(format_rfc3339({1767608430, 123456000}), "2026-01-05T10:20:30.123456+00:00");
  EXPECT_EQ(format_rfc3339({1767608430, 1}), "2026-01-05T10:20:30.000000001+00:00");
  EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59+00:00");
  const UtcTime now = utc_now();
  // A current time must survive the round trip down to the nanosecond.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now)), now);
}

TEST(WholeSecondsBetween, DropsTheFractionTowardZero) {
  EXPECT_EQ(whole_seconds_between({10, 500000000}, {12, 400000000}), 1);
  // The difference is -1.9 s; rounding down instead of toward zero would give -2.
  EXPECT_EQ(whole_seconds_between({12, 400000000}, {10, 500000000}), -1);
  EXPECT_EQ(whole_seconds_between({10, 0}, {10, 999999999}), 0);
}

}  // namespace
}  // namespace vqx
