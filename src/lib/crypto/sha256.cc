/*
 * Computes SHA-256 through OpenSSL, either piece by piece in a heap-held context or in one call,
 * as raw bytes or as hex. Text is viewed as bytes and takes the same path, so both forms give the
 * same digest. A failed library call aborts, so callers have no error to handle.
 */
#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "text/hex.h"

namespace vqx {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

[[noreturn]] void digest_failure() {
  // SHA-256 cannot fail short of memory exhaustion or a broken library.
  std::abort();
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) digest_failure();
}
Sha256::~Sha256() = default;
// A moved-from object has no state left; assign to it before hashing with it again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// An empty piece cannot change the digest and is skipped, so its possibly null pointer never
// reaches the library.
void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) digest_failure();
}

void Sha256::update(std::string_view data) { update(bytes_of(data)); }

// Finalizing ends the context and nothing here starts it again: call this once, after the last
// update.
Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size()) digest_failure();
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) digest_failure();
  return digest;
}

Sha256Digest sha256(std::string_view data) { return sha256(bytes_of(data)); }

std::string sha256_hex(std::span<const std::uint8_t> data) { return hex_encode(sha256(data)); }
std::string sha256_hex(std::string_view data) { return hex_encode(sha256(data)); }

}  // namespace vqx
