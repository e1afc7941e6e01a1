// JsonValue: a parsed JSON document as plain values. Objects keep their
// members in document order; the parser refuses duplicate keys, invalid UTF-8
// and integers outside 64 bits, so strict decoders only check shapes.
#pragma once

#include <cstdint>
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

  // Overwrites every text of the document, member names included, with zeros
  // in place: for documents that carried a secret.
  void wipe();

 private:
  Storage storage_;
};

// Parses one complete JSON document. nullopt for any syntax error, invalid
// UTF-8, a duplicate object key or a number that does not fit 64 bits.
std::optional<JsonValue> parse_json(std::string_view text);

// parse_json for decrypted secrets: the parser reads a padded copy that is
// wiped, and its own string buffer is wiped before it is released. The caller
// wipes the returned document (JsonValue::wipe) once it is read.
std::optional<JsonValue> parse_secret_json(std::span<const std::uint8_t> text);

// A document of parse_secret_json, wiped however its reader ends.
struct SecretJsonDocument {
  std::optional<JsonValue> value;
  ~SecretJsonDocument() {
    if (value) value->wipe();
  }
};

}  // namespace vqx
