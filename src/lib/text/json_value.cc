/*
 * Parses text with simdjson and copies its tree into JsonValue objects, so the result outlives the
 * parser, which is local to each call. The entry points differ in how they supply the text and
 * treat repeated names; all of them then go through convert or convert_object, which recurse
 * together with convert_array. A nullopt at any depth abandons the whole document.
 */
#include "text/json_value.h"

#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vqx {
namespace {

// What a repeated member name does: fail the document, or replace the earlier value.
enum class Repeats { Refuse, LastWins };

// Declared ahead because values, objects and arrays convert one another. The default argument may
// be given only once, so it stands here and not at the definition.
std::optional<JsonValue> convert(simdjson::dom::element element, Repeats repeats = Repeats::Refuse);

// An array member handed to a visitor element by element instead of being kept.
struct VisitedMember {
  std::string_view key;
  const JsonArrayVisitor& visitor;
  // Tells a missing member from an empty array, which also sets it.
  bool seen = false;
};

// The member's array, each element handed over and dropped; the member stays, empty.
bool visit_array(simdjson::dom::element value, VisitedMember& visited) {
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return false;
  // simdjson caps size() at 0xFFFFFF, so the count is a hint for very large arrays. `begin` may be
  // left unset, but `item` is called without a test.
  if (visited.visitor.begin) visited.visitor.begin(array.size());
  for (simdjson::dom::element element : array) {
    // Converted with the default, so a repeated name inside an element is refused. Elements
    // already handed over are not taken back when a later one fails.
    auto item = convert(element);
    if (!item || !visited.visitor.item(std::move(*item))) return false;
  }
  visited.seen = true;
  return true;
}

std::optional<JsonValue> convert_object(simdjson::dom::object object, VisitedMember* visited = nullptr,
                                        Repeats repeats = Repeats::Refuse) {
  JsonObject members;
  members.reserve(object.size());
  std::unordered_set<std::string_view> seen;
  for (auto field : object) {
    const bool repeated = !seen.insert(field.key).second;
    if (repeated && repeats == Repeats::Refuse) return std::nullopt;
    // Only the root object gets a `visited`, as convert passes nullptr; a nested member with the
    // same name is kept like any other.
    if (!repeated && visited != nullptr && field.key == visited->key) {
      if (!visit_array(field.value, *visited)) return std::nullopt;
      members.emplace_back(std::string(field.key), JsonValue(JsonArray{}));
      continue;
    }
    auto value = convert(field.value, repeats);
    if (!value) return std::nullopt;
    if (!repeated) {
      members.emplace_back(std::string(field.key), std::move(*value));
      continue;
    }
    // The search cannot miss, because the first occurrence of each name was appended. With
    // LastWins, {"a":1,"b":2,"a":3} becomes a=3, b=2: the new value takes the old position.
    const auto earlier =
        std::find_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.first == field.key; });
    earlier->second = std::move(*value);
  }
  return JsonValue(std::move(members));
}

std::optional<JsonValue> convert_array(simdjson::dom::array array, Repeats repeats) {
  JsonArray items;
  items.reserve(array.size());
  for (simdjson::dom::element item : array) {
    auto value = convert(item, repeats);
    if (!value) return std::nullopt;
    items.push_back(std::move(*value));
  }
  return JsonValue(std::move(items));
}

std::optional<JsonValue> convert(simdjson::dom::element element, Repeats repeats) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT:
      return convert_object(element.get_object().value_unsafe(), nullptr, repeats);
    case element_type::ARRAY:
      return convert_array(element.get_array().value_unsafe(), repeats);
    case element_type::STRING:
      return JsonValue(std::string(element.get_string().value_unsafe()));
    case element_type::INT64: {
      const std::int64_t v = element.get_int64().value_unsafe();
      // simdjson reports integers that fit as INT64, so 5 arrives here as signed. Storing
      // non-negative ones as unsigned lets as_unsigned look at a single alternative; only negative
      // numbers from a document stay signed.
      if (v >= 0) return JsonValue(static_cast<std::uint64_t>(v));
      return JsonValue(v);
    }
    case element_type::UINT64:
      return JsonValue(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return JsonValue(element.get_double().value_unsafe());
    case element_type::BOOL:
      return JsonValue(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return JsonValue();
  }
  // Reached for an element type the switch does not list; the document fails instead of losing a
  // value.
  return std::nullopt;
}

}  // namespace

// Doubles are not converted, so a member written as 1.0 is not an unsigned number.
std::optional<std::uint64_t> JsonValue::as_unsigned() const {
  if (const auto* v = std::get_if<std::uint64_t>(&storage_)) return *v;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_signed() const {
  if (const auto* v = std::get_if<std::int64_t>(&storage_)) return *v;
  const auto* u = std::get_if<std::uint64_t>(&storage_);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // 9223372036854775807 still fits; one more gives nullopt instead of wrapping to a negative
  // number.
  if (u != nullptr && *u <= kMax) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::optional<double> JsonValue::as_double() const {
  if (const auto* v = std::get_if<double>(&storage_)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*v);
  // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const auto* v = std::get_if<std::uint64_t>(&storage_)) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<JsonValue> parse_json_in_place(std::span<const std::uint8_t> padded, std::size_t length,
                                             JsonScratchScrub scrub) {
  static_assert(kJsonParsePadding >= simdjson::SIMDJSON_PADDING);
  if (length == 0 || padded.size() < length + kJsonParsePadding) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::optional<JsonValue> document;
  // The `false` makes the parser read the caller's buffer directly instead of copying it, which is
  // why the padding behind the text was checked first.
  if (parser.parse(padded.data(), length, false).get(root) == simdjson::SUCCESS) document = convert(root);
  // Unescaped strings live in the document's string buffer, sized as the library sizes it.
  if (parser.doc.string_buf) {
    // This must follow convert, which copies strings out of this buffer, and it runs after a
    // failed parse too. The strings in the returned document are separate copies that the scrub
    // does not touch.
    const std::size_t capacity = parser.doc.capacity();
    scrub({parser.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * capacity / 3 + simdjson::SIMDJSON_PADDING, 64)});
  }
  return document;
}

std::optional<JsonValue> parse_json_visiting_array(std::string_view text, std::string_view array_key,
                                                   const JsonArrayVisitor& visitor) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object object;
  if (text.empty() || parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS ||
      root.get_object().get(object) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // The text has been parsed in full by now, so a syntax error is reported before the visitor is
  // called.
  VisitedMember visited{array_key, visitor};
  auto document = convert_object(object, &visited);
  // A root object without the array is a failure, not an empty result.
  if (!visited.seen) return std::nullopt;
  return document;
}

namespace {

std::optional<JsonValue> parse_copy(std::string_view text, Repeats repeats) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // An empty text is no document; it may also have no storage at all, which
  // the parser's copy must never be handed.
  if (text.empty()) return std::nullopt;
  // parse() copies the text into its own padded buffer and validates UTF-8.
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  // The elements point into the local parser, so the conversion has to finish before this function
  // returns.
  return convert(root, repeats);
}

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text) { return parse_copy(text, Repeats::Refuse); }

// The choice holds at every depth: {"a":1,"a":2} gives a=2 here and nullopt from parse_json, and
// the same goes for nested objects.
std::optional<JsonValue> parse_json_last_member_wins(std::string_view text) {
  return parse_copy(text, Repeats::LastWins);
}

}  // namespace vqx
