/*
 * Finds members by scanning the object, flags each one found in consumed_ and collects every
 * problem in failed_, which is never cleared. Callers can thus run all their accessors in a row
 * and ask finish() once; until it returns true, the outputs may hold old or partial values.
 */
#include "text/json_object_reader.h"

#include <algorithm>

namespace vqx {

// Keeps a pointer into the value rather than a copy, so the value must outlive the reader.
JsonObjectReader::JsonObjectReader(const JsonValue& value) : object_(value.as_object()) {
  if (object_ == nullptr) {
    failed_ = true;
  } else {
    consumed_.assign(object_->size(), false);
  }
}

const JsonValue* JsonObjectReader::member(std::string_view key, bool required) {
  if (object_ != nullptr) {
    for (std::size_t i = 0; i < object_->size(); ++i) {
      if ((*object_)[i].first == key) {
        // Flagged on lookup, before the type is known. The scan stops at the first match, so a
        // second member of the same name would stay unconsumed and fail finish().
        consumed_[i] = true;
        return &(*object_)[i].second;
      }
    }
  }
  if (required) failed_ = true;
  return nullptr;
}

// A present, non-null member; null counts as absent (a failure when required).
const JsonValue* JsonObjectReader::present(std::string_view key, bool required) {
  const JsonValue* value = member(key, required);
  if (value != nullptr && value->is_null()) {
    if (required) failed_ = true;
    return nullptr;
  }
  return value;
}

void JsonObjectReader::required_string(std::string_view key, std::string& out) {
  if (const JsonValue* v = present(key, true)) {
    if (const auto* s = v->as_string()) out = *s; else failed_ = true;
  }
}

void JsonObjectReader::optional_string(std::string_view key, std::optional<std::string>& out) {
  out.reset();
  if (const JsonValue* v = present(key, false)) {
    if (const auto* s = v->as_string()) out = *s; else failed_ = true;
  }
}

void JsonObjectReader::required_bool(std::string_view key, bool& out) {
  if (const JsonValue* v = present(key, true)) {
    if (const auto* b = v->as_bool()) out = *b; else failed_ = true;
  }
}

bool read_string_array(const JsonValue& value, std::vector<std::string>& out) {
  const auto* array = value.as_array();
  if (array == nullptr) return false;
  // Filled apart from `out`, so a bad item late in the array cannot leave half a list there.
  std::vector<std::string> items;
  items.reserve(array->size());
  for (const JsonValue& item : *array) {
    const auto* s = item.as_string();
    if (s == nullptr) return false;
    items.push_back(*s);
  }
  out = std::move(items);
  return true;
}

void JsonObjectReader::required_string_array(std::string_view key, std::vector<std::string>& out) {
  if (const JsonValue* v = present(key, true)) {
    if (!read_string_array(*v, out)) failed_ = true;
  }
}

void JsonObjectReader::optional_string_array(std::string_view key, std::vector<std::string>& out) {
  // Cleared first, so an absent or null member gives an empty list instead of earlier contents.
  out.clear();
  if (const JsonValue* v = present(key, false)) {
    if (!read_string_array(*v, out)) failed_ = true;
  }
}

std::optional<std::uint64_t> JsonObjectReader::unsigned_member(std::string_view key, std::uint64_t max, bool required) {
  const JsonValue* v = present(key, required);
  if (v == nullptr) return std::nullopt;
  const auto number = v->as_unsigned();
  // Checked before the caller's narrowing cast: 256 for an 8-bit target fails here instead of
  // becoming 0.
  if (!number || *number > max) {
    failed_ = true;
    return std::nullopt;
  }
  return number;
}

bool JsonObjectReader::finish() const {
  return !failed_ && std::all_of(consumed_.begin(), consumed_.end(), [](bool c) { return c; });
}

}  // namespace vqx
