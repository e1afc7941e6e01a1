/*
 * Loads the known-answer vectors from the test data folder and offers them, with keys derived from
 * their secret or from a fill byte, to the tests. format_vectors parses vectors.json on its first
 * call and keeps the result; vector_keys goes through it, while keys_of needs no file.
 */
#include "format_vectors.h"

#include <fstream>
#include <sstream>

#include "text/hex.h"
#include "text/json_value.h"

namespace vqx::test {
namespace {

// The value must be a string of valid hex, since both results are dereferenced unchecked.
Bytes unhex(const JsonValue& value) { return *hex_decode(*value.as_string()); }

FormatVectors load() {
  const Bytes text = format_file("vectors.json");
  const auto json = parse_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  FormatVectors v;
  // A missing or unreadable file arrives here as empty text, and the tests then see empty vectors.
  if (!json || !json->as_object()) return v;
  // Members with other names are skipped, so the file can gain new ones without a change here.
  // Those named below must have the expected type.
  for (const auto& [key, value] : *json->as_object()) {
    if (key == "secret") v.secret = unhex(value);
    if (key == "contentIdKey") v.content_id_key = *value.as_string();
    if (key == "chunkEncryptionKey") v.chunk_encryption_key = *value.as_string();
    if (key == "manifestEncryptionKey") v.manifest_encryption_key = *value.as_string();
    if (key == "nonce") v.nonce = unhex(value);
    if (key == "chunkPlaintext") v.chunk_plaintext = unhex(value);
    if (key == "chunkObject") v.chunk_object = unhex(value);
    if (key == "emptyObject") v.empty_object = unhex(value);
    if (key == "manifestId") v.manifest_id = *value.as_string();
    if (key == "manifestObject") v.manifest_object = unhex(value);
    if (key == "indexSegmentLength") v.index_segment_length = *value.as_unsigned();
    if (key == "indexId") v.index_id = *value.as_string();
    if (key == "contentIds") {
      for (const auto& item : *value.as_array()) {
        ContentIdVector c;
        for (const auto& [k, member] : *item.as_object()) {
          if (k == "label") c.label = *member.as_string();
          if (k == "input") c.input = *member.as_string();
          if (k == "id") c.id = *member.as_string();
        }
        v.content_ids.push_back(c);
      }
    }
  }
  return v;
}

}  // namespace

const FormatVectors& format_vectors() {
  // Built once, on first use; the reference stays valid until the program ends.
  static const FormatVectors vectors = load();
  return vectors;
}

Bytes format_file(const std::string& name) {
  // Binary mode keeps line endings as they are, since the bytes are compared exactly.
  std::ifstream in(std::string(VQX_TEST_DATA_DIR) + "/format/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  return {s.begin(), s.end()};
}

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

RepositoryKeys vector_keys() {
  const Bytes& secret = format_vectors().secret;
  // The span has a fixed size of 32 and does not check the vector, so the secret must hold at
  // least 32 bytes.
  return RepositorySecret(std::span<const std::uint8_t, 32>(secret.data(), 32)).derive_keys().value();
}

RepositoryKeys keys_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> secret;
  secret.fill(fill);
  return RepositorySecret(secret).derive_keys().value();
}

}  // namespace vqx::test
