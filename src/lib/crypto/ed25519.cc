/*
 * Signs and verifies through OpenSSL's one-shot calls, and tests with big-number arithmetic
 * whether 32 bytes decode to a curve point. A signing key starts from a given or a random seed;
 * from_seed derives the library key and the public key once, so that sign needs only a fresh
 * context. A verifying key has to pass the point test when it is made, and verify then builds its
 * library key anew on each call. Bad input comes back as nullopt or false, while a library failure
 * on the signing and point paths aborts the process.
 */
#include "crypto/ed25519.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "crypto/random.h"

namespace vqx {
namespace {

// These deleters tie OpenSSL objects to a scope, so an early return frees whatever was allocated
// before it.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[noreturn]] void library_failure() {
  // Ed25519 over a valid key cannot fail short of memory exhaustion.
  std::abort();
}

// The seed must already be 32 bytes: the library returns null for another length, which would
// abort here instead of reporting bad input.
Pkey private_pkey(const SecretBytes& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) library_failure();
  return key;
}

// BN_hex2bn allocates the number itself because raw starts as null; the returned Bn then owns it.
Bn bn_from_hex(const char* hex) {
  BIGNUM* raw = nullptr;
  if (BN_hex2bn(&raw, hex) == 0) library_failure();
  return Bn(raw);
}

Bn bn_new() {
  Bn bn(BN_new());
  if (!bn) library_failure();
  return bn;
}

}  // namespace

void Ed25519SigningKey::LibraryKeyRelease::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::optional<Ed25519SigningKey> Ed25519SigningKey::from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != kEd25519SeedSize) return std::nullopt;
  auto owned = SecretBytes::copy_of(seed);
  // release() passes ownership from this file's deleter type to the one declared in the class.
  LibraryKey key(private_pkey(owned).release());
  Ed25519PublicKeyBytes public_key{};
  std::size_t length = public_key.size();
  // length goes in as the buffer size and comes back as the bytes written, so the result is
  // checked as well as the status.
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 || length != public_key.size()) {
    library_failure();
  }
  return Ed25519SigningKey(std::move(owned), std::move(key), public_key);
}

std::optional<Ed25519SigningKey> Ed25519SigningKey::generate() {
  // The random bytes are written straight into wiped memory, with no plain buffer in between that
  // would keep a copy.
  SecretBytes seed(kEd25519SeedSize);
  if (!fill_secure_random(seed.span())) return std::nullopt;
  return from_seed(seed.span());
}

Ed25519Signature Ed25519SigningKey::sign(std::span<const std::uint8_t> message) const {
  // All changing state lives in this context, which is what lets several threads share key_.
  MdCtx ctx(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing; the message must also be
  // passed whole, in one call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    library_failure();
  }
  return signature;
}

Ed25519Signature Ed25519SigningKey::sign(std::string_view message) const { return sign(bytes_of(message)); }

std::optional<Ed25519VerifyingKey> Ed25519VerifyingKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kEd25519PublicKeySize || !ed25519_point_decodes(bytes)) return std::nullopt;
  Ed25519PublicKeyBytes copy{};
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return Ed25519VerifyingKey(copy);
}

bool Ed25519VerifyingKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
  if (signature.size() != kEd25519SignatureSize) return false;
  const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // A failed allocation gives the same false as a bad signature, so an error can never pass as a
  // valid signature.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compare with 1, not with zero: the library may return a negative value on error, which would
  // count as true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool Ed25519VerifyingKey::verify(std::string_view message, std::span<const std::uint8_t> signature) const {
  return verify(bytes_of(message), signature);
}

bool ed25519_point_decodes(std::span<const std::uint8_t> encoded) {
  if (encoded.size() != kEd25519PublicKeySize) return false;
  // The encoding is y in little-endian with the sign of x in the top bit.
  std::array<std::uint8_t, kEd25519PublicKeySize> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  // The sign must be read before the next line clears it, or it would be lost and y would be too
  // large.
  const bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  if (!ctx) library_failure();
  const Bn p = bn_from_hex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED");
  const Bn d = bn_from_hex("52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3");
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  if (!y) library_failure();
  // A y of p or more would be a second encoding of a small value: p + 1 still fits in 255 bits and
  // would stand for 1.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  Bn y2 = bn_new(), u = bn_new(), v = bn_new(), v_inv = bn_new(), x2 = bn_new();
  // Computes x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1. The inverse always exists: v would be
  // zero only if -1/d were a square, and for this curve it is not. A null result therefore means a
  // library failure, not a bad point.
  if (BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_inverse(v_inv.get(), v.get(), p.get(), ctx.get()) == nullptr ||
      BN_mod_mul(x2.get(), u.get(), v_inv.get(), p.get(), ctx.get()) != 1) {
    library_failure();
  }
  // For example y = 1 gives u = 0 and so x2 = 0: the bytes 01 00 ... 00 are accepted, but the same
  // bytes with the top bit set are rejected.
  if (BN_is_zero(x2.get())) return !x_odd;  // x = 0 has no negative
  // Finding one root is enough. The roots x and p - x have opposite parity because p is odd, so
  // one of them matches the sign bit and x_odd needs no further test.
  Bn x = bn_new();
  // BN_mod_sqrt fails exactly when x2 is not a quadratic residue modulo p; it
  // leaves a note on the thread's error queue that nobody else should see.
  const bool square = BN_mod_sqrt(x.get(), x2.get(), p.get(), ctx.get()) != nullptr;
  if (!square) ERR_clear_error();
  return square;
}

}  // namespace vqx
