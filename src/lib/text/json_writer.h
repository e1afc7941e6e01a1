// JsonWriter: writes the exact byte forms our documents use. Compact form has
// no white space at all; pretty form indents by two spaces, puts one member
// per line and writes empty containers as [] and {}. Strings use the standard
// escapes: quotation mark and backslash, \b \f \n \r \t, other control
// characters as \u00XX in lower-case hex; everything else (including "/" and
// non-ASCII UTF-8) is written as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vqx {

class JsonWriter {
 public:
  enum class Style { Compact, Pretty };
  explicit JsonWriter(Style style = Style::Compact) : pretty_(style == Style::Pretty) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& unsigned_number(std::uint64_t value);
  JsonWriter& signed_number(std::int64_t value);
  JsonWriter& optional_string(const std::optional<std::string>& value);
  JsonWriter& optional_boolean(const std::optional<bool>& value);
  JsonWriter& optional_unsigned(const std::optional<std::uint64_t>& value);
  JsonWriter& string_array(const std::vector<std::string>& values);

  // Shorthands for one object member.
  template <typename T>
  JsonWriter& member(std::string_view name, const T& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close(char bracket);
  void newline_indent();

  struct Level {
    bool empty = true;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool pretty_;
  bool after_key_ = false;
};

void append_json_string(std::string& out, std::string_view value);

// The escaping itself, for any byte sink with push_back and append (a plain
// string, or wiped memory for a secret).
template <typename Out>
void append_json_string_to(Out& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append(std::string_view("\\\"")); break;
      case '\\': out.append(std::string_view("\\\\")); break;
      case '\b': out.append(std::string_view("\\b")); break;
      case '\f': out.append(std::string_view("\\f")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      case '\t': out.append(std::string_view("\\t")); break;
      default:
        if (c < 0x20) {
          out.append(std::string_view("\\u00"));
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

template <typename T>
JsonWriter& JsonWriter::member(std::string_view name, const T& value) {
  key(name);
  if constexpr (std::is_same_v<T, bool>) return boolean(value);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return optional_string(value);
  else if constexpr (std::is_same_v<T, std::optional<bool>>) return optional_boolean(value);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return string_array(value);
  else if constexpr (std::is_convertible_v<T, std::string_view>) return string(value);
  else if constexpr (std::is_unsigned_v<T>) return unsigned_number(value);
  else if constexpr (std::is_signed_v<T>) return signed_number(value);
  else {
    // optional unsigned integers of any width
    if (!value.has_value()) return null();
    return unsigned_number(static_cast<std::uint64_t>(*value));
  }
}

}  // namespace vqx
