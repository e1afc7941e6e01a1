#include "os/utc_time.h"

#include <time.h>

#include <cstdio>

namespace vqx {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char a, char b = '\0') {
  if (pos >= text.size() || (text[pos] != a && (b == '\0' || text[pos] != b))) return false;
  ++pos;
  return true;
}

bool parse_fraction(std::string_view text, std::size_t& pos, std::uint32_t& nanos) {
  nanos = 0;
  if (pos >= text.size() || text[pos] != '.') return true;
  ++pos;
  std::size_t count = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
    ++count;
    ++pos;
  }
  if (count == 0) return false;
  for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  return true;
}

bool parse_offset(std::string_view text, std::size_t& pos, std::int64_t& offset_seconds) {
  offset_seconds = 0;
  if (expect(text, pos, 'Z', 'z')) return true;
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
  const bool negative = text[pos++] == '-';
  unsigned hours = 0;
  unsigned minutes = 0;
  if (!digits(text, pos, 2, hours) || !expect(text, pos, ':') || !digits(text, pos, 2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  offset_seconds = (negative ? -1 : 1) * static_cast<std::int64_t>(hours * 3600 + minutes * 60);
  return true;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, 'T', 't') ||
      !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  // A leap second (60) is read as the first instant of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  UtcTime time;
  std::int64_t offset = 0;
  if (!parse_fraction(text, pos, time.nanoseconds) || !parse_offset(text, pos, offset) || pos != text.size()) {
    return std::nullopt;
  }
  time.seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  if (second == 60) time.nanoseconds = 0;
  return time;
}

std::string format_rfc3339(UtcTime time) {
  std::int64_t days = time.seconds / 86400;
  std::int64_t rest = time.seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(rest / 3600),
                        static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  std::string out(buffer, static_cast<std::size_t>(n));
  if (time.nanoseconds != 0) {
    const std::uint32_t ns = time.nanoseconds;
    if (ns % 1000000 == 0) n = std::snprintf(buffer, sizeof buffer, ".%03u", ns / 1000000);
    else if (ns % 1000 == 0) n = std::snprintf(buffer, sizeof buffer, ".%06u", ns / 1000);
    else n = std::snprintf(buffer, sizeof buffer, ".%09u", ns);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

UtcTime utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

UtcTime plus_seconds(UtcTime time, std::int64_t seconds) { return {time.seconds + seconds, time.nanoseconds}; }

std::int64_t whole_seconds_between(UtcTime earlier, UtcTime later) {
  std::int64_t seconds = later.seconds - earlier.seconds;
  const std::int64_t nanos = static_cast<std::int64_t>(later.nanoseconds) - earlier.nanoseconds;
  // Truncate toward zero: a partial second never counts, in either direction.
  if (seconds > 0 && nanos < 0) seconds -= 1;
  if (seconds < 0 && nanos > 0) seconds += 1;
  return seconds;
}

}  // namespace vqx
