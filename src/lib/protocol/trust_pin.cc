#include "protocol/trust_pin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base64url.h"
#include "platform/json_object_reader.h"
#include "platform/json_writer.h"
#include "platform/unique_fd.h"

namespace vqx {
namespace {

// Reads at most `limit` + 1 bytes: enough to tell a file that is too large
// without reading all of it.
Result<std::string> read_trust_bytes(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return AgentError::io(errno);
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AgentError::io(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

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
  VQX_TRY(const std::string bytes, read_trust_bytes(path, kTrustFileLimit));
  if (bytes.size() > kTrustFileLimit) return AgentError::invalid_input(kTrustResourceTooLarge);
  const auto document = parse_json(bytes);
  auto pin = document ? TrustPin::from_json(*document) : std::nullopt;
  if (!pin) return AgentError::protocol(kTrustResourceMalformed);
  if (!pin->metadata_valid()) return AgentError::protocol(kTrustMetadataInvalid);
  VQX_RETURN_IF_ERROR(pin->verifying_key());
  return std::move(*pin);
}

Result<Ed25519VerifyingKey> decode_verifying_key(std::string_view text) {
  const auto bytes = base64url_decode(text);
  if (!bytes) return AgentError::protocol(kPublicKeyMalformed);
  if (bytes->size() != kEd25519PublicKeySize) return AgentError::protocol(kPublicKeyLength);
  auto key = Ed25519VerifyingKey::from_bytes(*bytes);
  if (!key) return AgentError::protocol(kPublicKeyInvalid);
  return std::move(*key);
}

}  // namespace vqx
