// RendezvousCiphertext: one end-to-end encrypted rendezvous message, and the
// construction that makes and opens it. Targets and agents of different
// builds must agree on every byte: X25519 with a fresh ephemeral key, HKDF-
// SHA-256 without salt and with the info "VQX rendezvous encryption key v1",
// AES-256-GCM with a random 12-byte nonce, the tag after the ciphertext, and
// the sender and recipient device ids bound as associated data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/x25519.h"
#include "error/result.h"
#include "secrets/secret_bytes.h"
#include "text/json_value.h"

namespace vqx {

class JsonWriter;

inline constexpr std::string_view kRendezvousCiphertextSchema = "vqx.rendezvous-ciphertext.v1";
inline constexpr std::string_view kRendezvousAlgorithm = "X25519-AES256GCM-HKDFSHA256-v1";
inline constexpr std::string_view kRendezvousKeyInfo = "VQX rendezvous encryption key v1";
inline constexpr std::string_view kRendezvousAadPrefix = "VQX-RENDEZVOUS-V1";
inline constexpr std::size_t kRendezvousPlaintextMax = 32752;
inline constexpr std::size_t kRendezvousNonceSize = 12;

inline constexpr std::string_view kRendezvousPlaintextInvalid = "VQX rendezvous plaintext is invalid";
inline constexpr std::string_view kEncryptionKeyMalformed = "An VQX encryption key is malformed";
inline constexpr std::string_view kEncryptionKeyLength = "An VQX encryption key has an invalid length";
inline constexpr std::string_view kRendezvousKeyDerivationFailed = "VQX rendezvous key derivation failed";
inline constexpr std::string_view kRendezvousEncryptionFailed = "VQX rendezvous encryption failed";
inline constexpr std::string_view kRendezvousMetadataInvalid = "VQX rendezvous ciphertext metadata is invalid";
inline constexpr std::string_view kRendezvousNonceMalformed = "VQX rendezvous nonce is malformed";
inline constexpr std::string_view kRendezvousNonceLength = "VQX rendezvous nonce has an invalid length";
inline constexpr std::string_view kRendezvousCiphertextMalformed = "VQX rendezvous ciphertext is malformed";
inline constexpr std::string_view kRendezvousAuthenticationFailed = "VQX rendezvous authentication failed";

using X25519PublicKeyBytes = std::array<std::uint8_t, kX25519KeySize>;

struct RendezvousCiphertext {
  std::string schema;
  std::string algorithm;
  std::string ephemeral_public_key;  // base64url, 32 bytes
  std::string nonce;                 // base64url, 12 bytes
  std::string ciphertext;            // base64url, ciphertext then 16-byte tag

  static std::optional<RendezvousCiphertext> from_json(const JsonValue& document);
  void write_json(JsonWriter& writer) const;
  std::string to_json() const;

  friend bool operator==(const RendezvousCiphertext&, const RendezvousCiphertext&) = default;
};

// "VQX-RENDEZVOUS-V1" LF sender LF recipient, no final line feed.
std::string rendezvous_aad(std::string_view sender_device_id, std::string_view recipient_device_id);

// base64url of exactly 32 bytes; Protocol errors otherwise.
Result<X25519PublicKeyBytes> decode_x25519_public(std::string_view text);

// base64url of the X25519 public key of a 32-byte secret; Crypto
// "VQX rendezvous key derivation failed" when it cannot be computed.
Result<std::string> x25519_public_key_text(std::span<const std::uint8_t> secret);

Result<RendezvousCiphertext> encrypt_rendezvous(std::string_view recipient_public_key,
                                                std::string_view sender_device_id,
                                                std::string_view recipient_device_id,
                                                std::span<const std::uint8_t> plaintext);

// encrypt_rendezvous with the ephemeral secret and nonce given instead of
// drawn (known-answer tests; never reuse either for real messages).
Result<RendezvousCiphertext> encrypt_rendezvous_with(std::string_view recipient_public_key,
                                                     std::string_view sender_device_id,
                                                     std::string_view recipient_device_id,
                                                     std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> ephemeral_secret,
                                                     std::span<const std::uint8_t> nonce);

// The authenticated plaintext; nothing unauthenticated ever reaches the caller.
Result<SecretBytes> decrypt_rendezvous(std::span<const std::uint8_t> own_secret, std::string_view sender_device_id,
                                       std::string_view recipient_device_id, const RendezvousCiphertext& message);

}  // namespace vqx
