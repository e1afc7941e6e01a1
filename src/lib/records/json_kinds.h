// JsonKind<T>: how one value of a record member is read from and written to
// JSON. The strict reading is the engine's (exact types, integers within the
// member's width); the lenient one is the application's (any integral
// number, as its own documents promise it). A program adds a specialization
// for its own value types (the application's text types).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "text/json_value.h"
#include "text/json_writer.h"

namespace vqx::records {

enum class Reading : std::uint8_t { Strict, Lenient };

template <typename T>
struct JsonKind;

// A non-negative integer not above `max`: strictly an integer of the
// document, leniently also a number with no fraction.
std::optional<std::uint64_t> read_unsigned(const JsonValue& value, std::uint64_t max, Reading reading);
// A signed 64-bit integer; leniently also a number with no fraction, read as 0
// when it does not fit.
std::optional<std::int64_t> read_signed(const JsonValue& value, Reading reading);

template <>
struct JsonKind<std::string> {
  static bool read(const JsonValue& value, std::string& out, Reading) {
    const std::string* text = value.as_string();
    if (text == nullptr) return false;
    out = *text;
    return true;
  }
  static void write(JsonWriter& w, const std::string& value) { w.string(value); }
};

template <>
struct JsonKind<bool> {
  static bool read(const JsonValue& value, bool& out, Reading) {
    const bool* truth = value.as_bool();
    if (truth == nullptr) return false;
    out = *truth;
    return true;
  }
  static void write(JsonWriter& w, bool value) { w.boolean(value); }
};

template <typename T>
  requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
struct JsonKind<T> {
  static bool read(const JsonValue& value, T& out, Reading reading) {
    const auto number = read_unsigned(value, std::numeric_limits<T>::max(), reading);
    if (!number) return false;
    out = static_cast<T>(*number);
    return true;
  }
  static void write(JsonWriter& w, T value) { w.unsigned_number(value); }
};

template <>
struct JsonKind<std::int64_t> {
  static bool read(const JsonValue& value, std::int64_t& out, Reading reading) {
    const auto number = read_signed(value, reading);
    if (!number) return false;
    out = *number;
    return true;
  }
  static void write(JsonWriter& w, std::int64_t value) { w.signed_number(value); }
};

template <>
struct JsonKind<std::vector<std::string>> {
  static bool read(const JsonValue& value, std::vector<std::string>& out, Reading reading);
  static void write(JsonWriter& w, const std::vector<std::string>& value) { w.string_array(value); }
};

}  // namespace vqx::records
