/*
 * Builds JSON text by appending to one string while a stack of open containers remembers whether
 * each has written anything yet. Value calls and key() pass through before_value(), which settles
 * commas and line breaks, so callers supply only structure. Begin and end calls must pair up, and
 * inside an object each value must follow its key.
 */
#include "text/json_writer.h"

#include <charconv>

namespace vqx {

void append_json_string(std::string& out, std::string_view value) { append_json_string_to(out, value); }

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

// A value right after its key continues that line, so the flag is consumed and no separator is
// written. In pretty form, {"a":[]} gets a break and two spaces before "a", none before [.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (pretty_) newline_indent();
}

// Needs an open container. Popping first makes the closing bracket line up with the parent's
// indent, one level shallower than the members.
void JsonWriter::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(bracket);
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::unsigned_number(std::uint64_t value) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room and ec needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::signed_number(std::int64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}

JsonWriter& JsonWriter::optional_boolean(const std::optional<bool>& value) {
  return value ? boolean(*value) : null();
}

JsonWriter& JsonWriter::optional_unsigned(const std::optional<std::uint64_t>& value) {
  return value ? unsigned_number(*value) : null();
}

JsonWriter& JsonWriter::string_array(const std::vector<std::string>& values) {
  begin_array();
  for (const auto& v : values) string(v);
  return end_array();
}

}  // namespace vqx
