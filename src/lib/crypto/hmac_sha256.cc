#include "crypto/hmac_sha256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>

namespace vqx {
namespace {

[[noreturn]] void mac_failure() {
  // HMAC-SHA-256 cannot fail short of memory exhaustion or a broken library.
  std::abort();
}

// Fetched once: the algorithm object is immutable and shared by every context.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) mac_failure();
  return mac;
}

}  // namespace

struct HmacSha256::State {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac_algorithm());
  ~State() { EVP_MAC_CTX_free(ctx); }  // cleanses the key schedule
};

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) : state_(std::make_unique<State>()) {
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key still needs a valid pointer.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
  if (state_->ctx == nullptr || EVP_MAC_init(state_->ctx, key_data, key.size(), params) != 1) mac_failure();
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_MAC_update(state_->ctx, data.data(), data.size()) != 1) mac_failure();
}

HmacSha256Tag HmacSha256::finish() {
  HmacSha256Tag tag{};
  std::size_t length = 0;
  if (EVP_MAC_final(state_->ctx, tag.data(), &length, tag.size()) != 1 || length != tag.size()) mac_failure();
  return tag;
}

HmacSha256Tag hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  HmacSha256 mac(key);
  mac.update(message);
  return mac.finish();
}

}  // namespace vqx
