// Reading and writing JSON documents that carry a secret: decrypted offers,
// fleet messages, stored keys. The reader parses a wiped copy of the text and
// wipes the parser's scratch memory; the document it returns is wiped however
// its reader ends, and a secret member is copied from it straight into
// SecretBytes. The writer appends a JSON string to wiped memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "secrets/secret_bytes.h"
#include "text/json_object_reader.h"
#include "text/json_value.h"

namespace vqx {

// parse_json for decrypted secrets. The caller wipes the returned document
// (JsonValue::wipe) once it is read, or holds it in a SecretJsonDocument.
std::optional<JsonValue> parse_secret_json(std::span<const std::uint8_t> text);

// A document of parse_secret_json, wiped however its reader ends.
class SecretJsonDocument {
 public:
  explicit SecretJsonDocument(std::optional<JsonValue> value) : value(std::move(value)) {}
  ~SecretJsonDocument() {
    if (value) value->wipe();
  }
  SecretJsonDocument(const SecretJsonDocument&) = delete;
  SecretJsonDocument& operator=(const SecretJsonDocument&) = delete;

  std::optional<JsonValue> value;
};

// A required string member of a secret document, copied into wiped memory.
void required_secret_string(JsonObjectReader& reader, std::string_view key, SecretBytes& out);

// append_json_string for a secret text: same escapes, same bytes.
void append_json_string(SecretBytes& out, std::string_view value);

}  // namespace vqx
