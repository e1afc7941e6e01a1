/*
 * Reads integers and string arrays out of parsed JSON values. Both integer readers try the exact
 * integer first and turn to the double only in the lenient reading; an empty result means the
 * value is refused.
 */
#include "records/json_kinds.h"

#include <cmath>

#include "text/json_object_reader.h"

namespace vqx::records {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// A lenient number with no fraction, as the application has always read them.
std::optional<double> whole_number(const JsonValue& value) {
  const auto number = value.as_double();
  // Infinity equals its own floor, so it needs the finiteness test.
  if (!number || !std::isfinite(*number) || std::floor(*number) != *number) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::uint64_t> read_unsigned(const JsonValue& value, std::uint64_t max, Reading reading) {
  std::optional<std::uint64_t> number = value.as_unsigned();
  if (!number && reading == Reading::Lenient) {
    // The range test must come before the cast, because converting a double that does not fit is
    // undefined behaviour.
    if (const auto whole = whole_number(value); whole && *whole >= 0 && *whole < kTwoTo64) {
      number = static_cast<std::uint64_t>(*whole);
    }
  }
  // Too large is refused, not clamped: 300 with a max of 255 gives nothing.
  if (!number || *number > max) return std::nullopt;
  return number;
}

std::optional<std::int64_t> read_signed(const JsonValue& value, Reading reading) {
  if (const auto number = value.as_signed()) return number;
  if (reading == Reading::Strict) return std::nullopt;
  // Beyond 64 signed bits the application's numbers were doubles, read as 0.
  if (value.as_unsigned()) return std::int64_t{0};
  const auto whole = whole_number(value);
  if (!whole) return std::nullopt;
  // The lower bound is inclusive because -2^63 fits; 2^63 does not, and reads as 0.
  if (*whole < -kTwoTo63 || *whole >= kTwoTo63) return std::int64_t{0};
  return static_cast<std::int64_t>(*whole);
}

bool JsonKind<std::vector<std::string>>::read(const JsonValue& value, std::vector<std::string>& out, Reading) {
  return read_string_array(value, out);
}

}  // namespace vqx::records
