// UtcTime: an instant in UTC with nanosecond precision, and the RFC 3339 text
// forms the engine reads and writes.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vqx {

struct UtcTime {
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// Reads any RFC 3339 date-time: "T" (or "t") between date and time, an optional
// fraction of a second, and "Z" or a numeric offset.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// The one form the engine writes: 2026-01-05T10:20:30.123456+00:00, with 3, 6
// or 9 fraction digits only when the sub-second part is not zero.
std::string format_rfc3339(UtcTime time);

UtcTime utc_now();

// `time` moved by `seconds` (negative moves back); the fraction is kept.
UtcTime plus_seconds(UtcTime time, std::int64_t seconds);

// Whole seconds from `earlier` to `later`, the fraction dropped toward zero.
std::int64_t whole_seconds_between(UtcTime earlier, UtcTime later);

}  // namespace vqx
