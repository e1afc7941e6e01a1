/*
 * Encrypts and decrypts one rendezvous message and carries it to and from JSON. Both directions
 * get their AES key from message_key: the sender combines its ephemeral secret with the
 * recipient's public key, the recipient its own secret with the ephemeral public key in the
 * message, and X25519 gives both the same result. Both also build the associated data with
 * rendezvous_aad, so the two device ids must be passed as sender, then recipient, on either side.
 * encrypt_rendezvous draws the secret and the nonce and leaves the sealing to
 * encrypt_rendezvous_with.
 */
#include "protocol/rendezvous_ciphertext.h"

#include <algorithm>
#include <vector>

#include "crypto/aes256_gcm.h"
#include "crypto/hkdf_sha256.h"
#include "crypto/random.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

constexpr std::string_view kRandomnessUnavailable = "Secure randomness is unavailable";

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The message key from the X25519 agreement. Nothing when the agreement or the
// derivation fails; the shared secret is wiped either way.
std::optional<SecretBytes> message_key(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> peer_public) {
  SecretBytes shared(kX25519KeySize);
  // The count given to a fixed-size span must equal its extent; it does because shared was created
  // with kX25519KeySize bytes.
  if (!x25519_shared_secret(secret, peer_public, std::span<std::uint8_t, kX25519KeySize>(shared.data(), kX25519KeySize))) {
    return std::nullopt;
  }
  // The raw agreement is never the AES key itself. The info text goes into the derivation, so
  // changing it makes messages from other builds impossible to open.
  SecretBytes key(kAes256GcmKeySize);
  // No salt: HMAC pads the empty key with zeros, exactly as a salt of 32 zero bytes.
  if (!hkdf_sha256({}, shared.span(), bytes_of(kRendezvousKeyInfo), key.span())) return std::nullopt;
  return key;
}

}  // namespace

// Only the shape is checked here. A message with an unknown schema or a nonce of the wrong length
// still parses, and decrypt_rendezvous refuses it.
std::optional<RendezvousCiphertext> RendezvousCiphertext::from_json(const JsonValue& document) {
  RendezvousCiphertext c;
  JsonObjectReader r(document);
  r.required_string("schema", c.schema);
  r.required_string("algorithm", c.algorithm);
  r.required_string("ephemeralPublicKey", c.ephemeral_public_key);
  r.required_string("nonce", c.nonce);
  r.required_string("ciphertext", c.ciphertext);
  if (!r.finish()) return std::nullopt;
  return c;
}

// Writes into the caller's writer, which lets an event nest the message as one of its members.
void RendezvousCiphertext::write_json(JsonWriter& w) const {
  w.begin_object()
      .member("schema", schema)
      .member("algorithm", algorithm)
      .member("ephemeralPublicKey", ephemeral_public_key)
      .member("nonce", nonce)
      .member("ciphertext", ciphertext)
      .end_object();
}

std::string RendezvousCiphertext::to_json() const {
  JsonWriter w;
  write_json(w);
  return w.take();
}

// For sender "a" and recipient "b" this is 17 + 1 + 1 + 1 + 1 = 21 bytes. The line feeds keep the
// ids apart, so "ab" and "c" differ from "a" and "bc", and a message from a to b does not open as
// one from b to a.
std::string rendezvous_aad(std::string_view sender_device_id, std::string_view recipient_device_id) {
  std::string aad(kRendezvousAadPrefix);
  aad += '\n';
  aad += sender_device_id;
  aad += '\n';
  aad += recipient_device_id;
  return aad;
}

Result<X25519PublicKeyBytes> decode_x25519_public(std::string_view text) {
  const auto bytes = base64url_decode(text);
  if (!bytes) return AgentError::protocol(kEncryptionKeyMalformed);
  // This check also keeps the copy below inside the fixed array.
  if (bytes->size() != kX25519KeySize) return AgentError::protocol(kEncryptionKeyLength);
  X25519PublicKeyBytes key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<std::string> x25519_public_key_text(std::span<const std::uint8_t> secret) {
  X25519PublicKeyBytes key{};
  if (!x25519_public_key(secret, key)) return AgentError::crypto(kRendezvousKeyDerivationFailed);
  return base64url_encode(key);
}

Result<RendezvousCiphertext> encrypt_rendezvous_with(std::string_view recipient_public_key,
                                                     std::string_view sender_device_id,
                                                     std::string_view recipient_device_id,
                                                     std::span<const std::uint8_t> plaintext,
                                                     std::span<const std::uint8_t> ephemeral_secret,
                                                     std::span<const std::uint8_t> nonce) {
  // The largest plaintext, 32752 bytes, grows by the 16-byte tag to 32768 bytes sealed.
  if (plaintext.empty() || plaintext.size() > kRendezvousPlaintextMax || sender_device_id == recipient_device_id) {
    return AgentError::protocol(kRendezvousPlaintextInvalid);
  }
  VQX_TRY(const X25519PublicKeyBytes recipient, decode_x25519_public(recipient_public_key));
  X25519PublicKeyBytes ephemeral_public{};
  // The public half travels in the message, since the recipient cannot derive the key without it.
  if (!x25519_public_key(ephemeral_secret, ephemeral_public)) return AgentError::crypto(kRendezvousKeyDerivationFailed);
  auto key = message_key(ephemeral_secret, recipient);
  if (!key) return AgentError::crypto(kRendezvousKeyDerivationFailed);
  // The nonce comes in as a span of any length, so its size has to be checked here; the array from
  // encrypt_rendezvous always fits.
  if (nonce.size() != kRendezvousNonceSize) return AgentError::crypto(kRendezvousEncryptionFailed);

  const std::string aad = rendezvous_aad(sender_device_id, recipient_device_id);
  // Sealing writes the ciphertext and then the tag into one buffer: 100 bytes of plaintext need
  // 116.
  std::vector<std::uint8_t> sealed(plaintext.size() + kAes256GcmTagSize);
  if (!aes256_gcm_seal(key->span(), nonce, bytes_of(aad), plaintext, sealed)) {
    return AgentError::crypto(kRendezvousEncryptionFailed);
  }
  // The fields are filled by position and are all strings, so reordering them in the struct would
  // swap values without a compile error.
  return RendezvousCiphertext{std::string(kRendezvousCiphertextSchema), std::string(kRendezvousAlgorithm),
                              base64url_encode(ephemeral_public), base64url_encode(nonce), base64url_encode(sealed)};
}

Result<RendezvousCiphertext> encrypt_rendezvous(std::string_view recipient_public_key,
                                                std::string_view sender_device_id,
                                                std::string_view recipient_device_id,
                                                std::span<const std::uint8_t> plaintext) {
  // The same checks run again in encrypt_rendezvous_with. Making them here first refuses bad input
  // before any randomness is drawn, and with a Protocol error even when randomness is unavailable.
  if (plaintext.empty() || plaintext.size() > kRendezvousPlaintextMax || sender_device_id == recipient_device_id) {
    return AgentError::protocol(kRendezvousPlaintextInvalid);
  }
  VQX_RETURN_IF_ERROR(decode_x25519_public(recipient_public_key));
  // A new secret for each message gives each its own AES key, which matters because AES-GCM loses
  // its protection when a key and nonce pair repeats. The nonce can live in a plain array because
  // it is sent in the open.
  SecretBytes ephemeral_secret(kX25519KeySize);
  if (!fill_secure_random(ephemeral_secret.span())) return AgentError::crypto(kRandomnessUnavailable);
  std::array<std::uint8_t, kRendezvousNonceSize> nonce{};
  if (!fill_secure_random(nonce)) return AgentError::crypto(kRandomnessUnavailable);
  return encrypt_rendezvous_with(recipient_public_key, sender_device_id, recipient_device_id, plaintext,
                                 ephemeral_secret.span(), nonce);
}

Result<SecretBytes> decrypt_rendezvous(std::span<const std::uint8_t> own_secret, std::string_view sender_device_id,
                                       std::string_view recipient_device_id, const RendezvousCiphertext& message) {
  if (message.schema != kRendezvousCiphertextSchema || message.algorithm != kRendezvousAlgorithm ||
      sender_device_id == recipient_device_id) {
    return AgentError::protocol(kRendezvousMetadataInvalid);
  }
  VQX_TRY(const X25519PublicKeyBytes ephemeral, decode_x25519_public(message.ephemeral_public_key));
  const auto nonce = base64url_decode(message.nonce);
  if (!nonce) return AgentError::protocol(kRendezvousNonceMalformed);
  if (nonce->size() != kRendezvousNonceSize) return AgentError::protocol(kRendezvousNonceLength);
  const auto sealed = base64url_decode(message.ciphertext);
  if (!sealed) return AgentError::protocol(kRendezvousCiphertextMalformed);

  auto key = message_key(own_secret, ephemeral);
  if (!key) return AgentError::crypto(kRendezvousKeyDerivationFailed);
  // The subtraction below is unsigned: 15 sealed bytes minus 16 would wrap round to a huge size.
  // Exactly 16 bytes pass and leave an empty plaintext.
  if (sealed->size() < kAes256GcmTagSize) return AgentError::crypto(kRendezvousAuthenticationFailed);
  SecretBytes plaintext(sealed->size() - kAes256GcmTagSize);
  const std::string aad = rendezvous_aad(sender_device_id, recipient_device_id);
  // A wrong key, other device ids and altered bytes all end in this one error, and the buffer is
  // dropped without being returned.
  if (!aes256_gcm_open(key->span(), *nonce, bytes_of(aad), *sealed, plaintext.span())) {
    return AgentError::crypto(kRendezvousAuthenticationFailed);
  }
  return plaintext;
}

}  // namespace vqx
