// Ed25519 (RFC 8032, pure) signing and verification. A signing key is kept as
// its 32-byte seed in wiped memory and, for signing, as one library key made
// from that seed once, freed (and so cleared) when the signing key ends; a
// verifying key is the 32-byte encoded point, checked to decode to a curve
// point when it is made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "secrets/secret_bytes.h"

// OpenSSL's key type, kept opaque here.
struct evp_pkey_st;

namespace vqx {

inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKeyBytes = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

class Ed25519SigningKey {
 public:
  // nullopt unless `seed` is exactly 32 bytes.
  static std::optional<Ed25519SigningKey> from_seed(std::span<const std::uint8_t> seed);
  // A fresh key from the secure random source; nullopt when it is unavailable.
  static std::optional<Ed25519SigningKey> generate();

  const SecretBytes& seed() const { return seed_; }
  const Ed25519PublicKeyBytes& public_key() const { return public_key_; }
  // Signs with the key made once from the seed; several threads may sign
  // with one key at the same time.
  Ed25519Signature sign(std::span<const std::uint8_t> message) const;
  Ed25519Signature sign(std::string_view message) const;

 private:
  // Frees the library key, which clears its private half.
  struct LibraryKeyRelease {
    void operator()(evp_pkey_st* key) const;
  };
  using LibraryKey = std::unique_ptr<evp_pkey_st, LibraryKeyRelease>;

  Ed25519SigningKey(SecretBytes seed, LibraryKey key, const Ed25519PublicKeyBytes& public_key)
      : seed_(std::move(seed)), key_(std::move(key)), public_key_(public_key) {}

  SecretBytes seed_;
  LibraryKey key_;
  Ed25519PublicKeyBytes public_key_{};
};

class Ed25519VerifyingKey {
 public:
  // nullopt unless the bytes are 32 long and decode to a point of the curve.
  static std::optional<Ed25519VerifyingKey> from_bytes(std::span<const std::uint8_t> bytes);

  const Ed25519PublicKeyBytes& bytes() const { return bytes_; }
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;
  bool verify(std::string_view message, std::span<const std::uint8_t> signature) const;

  friend bool operator==(const Ed25519VerifyingKey&, const Ed25519VerifyingKey&) = default;

 private:
  explicit Ed25519VerifyingKey(const Ed25519PublicKeyBytes& bytes) : bytes_(bytes) {}

  Ed25519PublicKeyBytes bytes_{};
};

// RFC 8032 point decoding: y below the field prime and a square root of
// (y^2 - 1) / (d y^2 + 1) that agrees with the sign bit.
bool ed25519_point_decodes(std::span<const std::uint8_t> encoded);

}  // namespace vqx
