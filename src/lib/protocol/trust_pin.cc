/*
 * Loads the pinned service key and turns key text into a usable Ed25519 key. load_trust_pin goes
 * from a bounded read to JSON shape, metadata and key, and stops at the first step that fails.
 */
#include "protocol/trust_pin.h"

#include "os/file_layer.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {

std::optional<TrustPin> TrustPin::from_json(const JsonValue& document) {
  TrustPin pin;
  JsonObjectReader r(document);
  r.required_string("schema", pin.schema);
  r.required_string("algorithm", pin.algorithm);
  r.required_string("keyId", pin.key_id);
  r.required_string("publicKey", pin.public_key);
  if (!r.finish()) return std::nullopt;
  return pin;
}

std::string TrustPin::to_json() const {
  JsonWriter w(JsonWriter::Style::Pretty);
  w.begin_object()
      .member("schema", schema)
      .member("algorithm", algorithm)
      .member("keyId", key_id)
      .member("publicKey", public_key)
      .end_object();
  return w.take();
}

Result<Ed25519VerifyingKey> TrustPin::verifying_key() const { return decode_verifying_key(public_key); }

Result<TrustPin> load_trust_pin(const std::filesystem::path& path) {
  // One byte more than the limit tells a file that is too large without reading all of it.
  VQX_TRY(const std::string bytes, read_file_prefix(path, kTrustFileLimit + 1));
  // A file of 16384 bytes passes; a larger one yields 16385 bytes here and is refused, rather than
  // parsed as a truncated document.
  if (bytes.size() > kTrustFileLimit) return AgentError::invalid_input(kTrustResourceTooLarge);
  const auto document = parse_json(bytes);
  auto pin = document ? TrustPin::from_json(*document) : std::nullopt;
  if (!pin) return AgentError::protocol(kTrustResourceMalformed);
  if (!pin->metadata_valid()) return AgentError::protocol(kTrustMetadataInvalid);
  // The decoded key is discarded: this proves that the returned pin's key text decodes, so a bad
  // key shows at load time.
  VQX_RETURN_IF_ERROR(pin->verifying_key());
  return std::move(*pin);
}

Result<Ed25519VerifyingKey> decode_verifying_key(std::string_view text) {
  const auto bytes = base64url_decode(text);
  if (!bytes) return AgentError::protocol(kPublicKeyMalformed);
  // Length is settled before from_bytes, so a failure there means the right number of bytes but no
  // acceptable key.
  if (bytes->size() != kEd25519PublicKeySize) return AgentError::protocol(kPublicKeyLength);
  auto key = Ed25519VerifyingKey::from_bytes(*bytes);
  if (!key) return AgentError::protocol(kPublicKeyInvalid);
  return std::move(*key);
}

}  // namespace vqx
