// JsonObjectReader: strict decoding of one JSON object into a record. Each
// accessor consumes a member; a wrong type, a missing required member or an
// integer outside the target width marks the reader failed, and finish()
// also fails when members were left unconsumed (unknown members).
// Optional members may be absent or null.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_value.h"

namespace vqx {

class JsonObjectReader {
 public:
  explicit JsonObjectReader(const JsonValue& value);

  void required_string(std::string_view key, std::string& out);
  void optional_string(std::string_view key, std::optional<std::string>& out);
  void required_bool(std::string_view key, bool& out);
  void required_string_array(std::string_view key, std::vector<std::string>& out);
  void optional_string_array(std::string_view key, std::vector<std::string>& out);

  template <typename T>
  void required_unsigned(std::string_view key, T& out) {
    if (auto v = unsigned_member(key, std::numeric_limits<T>::max(), true)) out = static_cast<T>(*v);
  }
  template <typename T>
  void optional_unsigned(std::string_view key, std::optional<T>& out) {
    out.reset();
    if (auto v = unsigned_member(key, std::numeric_limits<T>::max(), false)) out = static_cast<T>(*v);
  }

  // The raw member for custom shapes: nullptr when absent (and marks the
  // reader failed when `required`). Null is returned as a null value.
  const JsonValue* member(std::string_view key, bool required);
  void fail() { failed_ = true; }

  // True when every accessor succeeded and every member was consumed.
  bool finish() const;

 private:
  std::optional<std::uint64_t> unsigned_member(std::string_view key, std::uint64_t max, bool required);
  const JsonValue* present(std::string_view key, bool required);

  const JsonObject* object_ = nullptr;
  std::vector<bool> consumed_;
  bool failed_ = false;
};

// An array of strings, read whole into `out`; false (and `out` untouched)
// when the value is not an array or an item is not a string.
bool read_string_array(const JsonValue& value, std::vector<std::string>& out);

}  // namespace vqx
