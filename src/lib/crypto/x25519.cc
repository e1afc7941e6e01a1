/*
 * Derives X25519 public keys and shared secrets by handing raw key bytes to OpenSSL's EVP
 * interface. Both entry points build the secret key through one helper that yields null for a
 * wrong size as well as for a library failure, so one null test covers both cases. Smart pointers
 * release the OpenSSL objects on each return path.
 */
#include "crypto/x25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace vqx {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }  // cleanses private key material
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

Pkey private_key(std::span<const std::uint8_t> secret) {
  if (secret.size() != kX25519KeySize) return nullptr;
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

}  // namespace

bool x25519_public_key(std::span<const std::uint8_t> secret, std::span<std::uint8_t, kX25519KeySize> public_key) {
  const Pkey key = private_key(secret);
  if (!key) return false;
  std::size_t length = public_key.size();
  return EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) == 1 && length == public_key.size();
}

bool x25519_shared_secret(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> peer_public,
                          std::span<std::uint8_t, kX25519KeySize> shared) {
  // Derivation may have written part of the output before a later check fails. OPENSSL_cleanse is
  // used because a compiler may drop a plain memset.
  const auto fail = [&] {
    OPENSSL_cleanse(shared.data(), shared.size());
    return false;
  };
  if (peer_public.size() != kX25519KeySize) return fail();
  const Pkey own = private_key(secret);
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!own || !peer) return fail();
  const PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // second comparison with 32.
  std::size_t length = shared.size();
  // The library refuses an all-zero result itself; the explicit check below
  // keeps that rule whatever the library version does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != shared.size()) {
    return fail();
  }
  // ORs the bytes together without an early exit, so the running time does not reveal where the
  // first nonzero byte lies.
  std::uint8_t any = 0;
  for (const auto byte : shared) any |= byte;
  if (any == 0) return fail();
  return true;
}

}  // namespace vqx
