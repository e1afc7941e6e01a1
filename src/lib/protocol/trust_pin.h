// TrustPin: the service signing key installed beside the agent
// ("trust-v1.json"), the one build-time trust anchor. Every signed envelope
// and every device credential is checked against it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "error/result.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kTrustPinSchema = "vqx.service-trust.v1";
inline constexpr std::string_view kEd25519Algorithm = "Ed25519";
inline constexpr std::size_t kTrustFileLimit = 16384;

inline constexpr std::string_view kTrustResourceTooLarge = "VQX trust resource is too large";
inline constexpr std::string_view kTrustResourceMalformed = "VQX trust resource is malformed";
inline constexpr std::string_view kTrustMetadataInvalid = "VQX service trust metadata is invalid";
inline constexpr std::string_view kPublicKeyMalformed = "An VQX public signing key is malformed";
inline constexpr std::string_view kPublicKeyLength = "An VQX public signing key has an invalid length";
inline constexpr std::string_view kPublicKeyInvalid = "An VQX public signing key is invalid";
// An enrolled command refuses a pin other than the one its enrollment accepted.
inline constexpr std::string_view kTrustPinMismatch = "The installed VQX trust pin does not match this enrollment";

struct TrustPin {
  std::string schema;
  std::string algorithm;
  std::string key_id;
  std::string public_key;  // base64url of the 32-byte key

  static std::optional<TrustPin> from_json(const JsonValue& document);
  std::string to_json() const;

  // Schema and algorithm are the ones this release understands.
  bool metadata_valid() const { return schema == kTrustPinSchema && algorithm == kEd25519Algorithm; }
  Result<Ed25519VerifyingKey> verifying_key() const;

  friend bool operator==(const TrustPin&, const TrustPin&) = default;
};

// Reads and checks the trust file: Io when unreadable, then size, shape,
// metadata and key, each with its own message.
Result<TrustPin> load_trust_pin(const std::filesystem::path& path);

// base64url (no padding) of a 32-byte Ed25519 public key that decodes to a
// curve point; used for the pin, device credentials and target receipts.
Result<Ed25519VerifyingKey> decode_verifying_key(std::string_view text);

}  // namespace vqx
