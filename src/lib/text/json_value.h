// JsonValue: a parsed JSON document as plain values. Objects keep their
// members in document order; the parser refuses duplicate keys, invalid UTF-8
// and integers outside 64 bits, so strict decoders only check shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vqx {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject>;

  JsonValue() : storage_(nullptr) {}
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, JsonValue>)
  explicit JsonValue(T&& value) : storage_(std::forward<T>(value)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  const bool* as_bool() const { return std::get_if<bool>(&storage_); }
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&storage_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&storage_); }
  // A non-negative integer, whichever way the parser stored it.
  std::optional<std::uint64_t> as_unsigned() const;
  // An integer that fits 64 signed bits, whichever way the parser stored it.
  std::optional<std::int64_t> as_signed() const;
  // Any number, as a double (integers rounded to the nearest double).
  std::optional<double> as_double() const;

  // Overwrites every text of the document, member names included, with zeros
  // in place: for documents that carried a secret (defined with them, in
  // secret_json.cc).
  void wipe();

 private:
  Storage storage_;
};

// Parses one complete JSON document. nullopt for any syntax error, invalid
// UTF-8, a duplicate object key or a number that does not fit 64 bits.
std::optional<JsonValue> parse_json(std::string_view text);

// parse_json for documents read leniently (the application's reading of
// ui-status): a repeated member name replaces the earlier member's value
// instead of failing the document.
std::optional<JsonValue> parse_json_last_member_wins(std::string_view text);

// Visits the elements of one large array as parse_json_visiting_array reads them.
struct JsonArrayVisitor {
  std::function<void(std::size_t count)> begin;  // optional: the element count, before the first
  std::function<bool(JsonValue&& item)> item;    // false stops the parse, which then fails
};

// parse_json for a document whose root is an object with a member
// `array_key` holding an array too large to keep as values: each element is
// built, handed to the visitor and dropped before the next one, and the root
// comes back with that member's array empty. nullopt for everything
// parse_json refuses, a root that is not an object, a member `array_key`
// that is absent or not an array, or a visitor that said stop.
std::optional<JsonValue> parse_json_visiting_array(std::string_view text, std::string_view array_key,
                                                   const JsonArrayVisitor& visitor);

// parse_json over a text the caller owns, followed by at least
// kJsonParsePadding readable bytes: the parser reads it in place instead of
// copying it. The parser's own buffer of unescaped strings is handed to
// `scrub` before it is released. The secret reader (platform/secret_json.h)
// is built on this; everything else uses parse_json.
inline constexpr std::size_t kJsonParsePadding = 64;
using JsonScratchScrub = void (*)(std::span<std::uint8_t> scratch);
std::optional<JsonValue> parse_json_in_place(std::span<const std::uint8_t> padded, std::size_t length,
                                             JsonScratchScrub scrub);

}  // namespace vqx
