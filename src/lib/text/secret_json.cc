/*
 * Keeps secret JSON in memory that gets wiped: the text is parsed from a padded copy, the parser's
 * scratch is scrubbed, and wipe() walks the resulting tree to zero its strings.
 */
#include "text/secret_json.h"

#include <algorithm>
#include <string>
#include <variant>

#include "text/json_writer.h"

namespace vqx {

void JsonValue::wipe() {
  if (auto* text = std::get_if<std::string>(&storage_)) {
    secure_wipe(text->data(), text->size());
  } else if (auto* items = std::get_if<JsonArray>(&storage_)) {
    for (auto& item : *items) item.wipe();
  } else if (auto* members = std::get_if<JsonObject>(&storage_)) {
    for (auto& [name, value] : *members) {
      secure_wipe(name.data(), name.size());
      value.wipe();
    }
  }
}

std::optional<JsonValue> parse_secret_json(std::span<const std::uint8_t> text) {
  // The extra bytes let the parser read past the end of the text, while the length passed on
  // excludes them.
  SecretBytes padded(text.size() + kJsonParsePadding);
  std::copy(text.begin(), text.end(), padded.data());
  return parse_json_in_place(padded.span(), text.size(),
                             [](std::span<std::uint8_t> scratch) { secure_wipe(scratch.data(), scratch.size()); });
}

void required_secret_string(JsonObjectReader& reader, std::string_view key, SecretBytes& out) {
  const JsonValue* value = reader.member(key, true);
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) {
    // An absent member is left to reader.member, which was told it is required; a member of
    // another type is failed here. Either way out keeps its old value.
    if (value != nullptr) reader.fail();
    return;
  }
  out = SecretBytes::copy_of(*text);
}

void append_json_string(SecretBytes& out, std::string_view value) { append_json_string_to(out, value); }

}  // namespace vqx
