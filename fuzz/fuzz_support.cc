/*
 * Builds the fixed keys the fuzz targets share. Each accessor fills a function-local static on its
 * first call and returns a view of it, so callers need no set-up order. The pin takes its public
 * key from the service key, and signed envelopes use both, which keeps the three in agreement.
 */
#include "fuzz_support.h"

#include <array>
#include <optional>

#include "remote_objects/repository_secret.h"
#include "text/base64url.h"

namespace vqx::fuzz {

const RepositoryKeys& test_keys() {
  static const RepositoryKeys keys = [] {
    std::array<std::uint8_t, RepositorySecret::kSize> bytes{};
    // Byte i is 7 + i, so the secret starts 7, 8, 9.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 + i);
    auto derived = RepositorySecret(bytes).derive_keys();
    if (derived.has_error()) invariant_failed();
    return std::move(derived).value();
  }();
  return keys;
}

const Ed25519SigningKey& service_key() {
  static const Ed25519SigningKey key = [] {
    std::array<std::uint8_t, kEd25519SeedSize> seed{};
    seed.fill(0x42);
    auto made = Ed25519SigningKey::from_seed(seed);
    if (!made) invariant_failed();
    return std::move(*made);
  }();
  return key;
}

const TrustPin& service_pin() {
  static const TrustPin pin{std::string(kTrustPinSchema), std::string(kEd25519Algorithm), "service-key-1",
                            base64url_encode(std::span<const std::uint8_t>(service_key().public_key()))};
  return pin;
}

SignedEnvelope signed_by_service(std::string_view payload) {
  // The signature covers the raw payload, not the base64url text that the envelope carries.
  const auto signature = service_key().sign(payload);
  return SignedEnvelope{std::string(kSignedEnvelopeSchema), std::string(kEd25519Algorithm), service_pin().key_id,
                        base64url_encode(payload), base64url_encode(std::span<const std::uint8_t>(signature))};
}

std::span<const std::uint8_t> receiver_secret() {
  static const std::array<std::uint8_t, 32> secret = [] {
    std::array<std::uint8_t, 32> bytes{};
    // Runs from 0x80 to 0x80 + 31 = 0x9F, so the cast loses nothing.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    return bytes;
  }();
  return secret;
}

}  // namespace vqx::fuzz
