/*
 * Runs HKDF-SHA-256 in one library call per request. The public functions only choose the mode and
 * inputs; derive turns them into a parameter list and fills the caller's buffer. The algorithm and
 * its context are made anew on each call, so calls share no state.
 */
#include "crypto/hkdf_sha256.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace vqx {
namespace {

// Two overloads let one deleter type serve both the algorithm and its context.
struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// OSSL_PARAM wants non-const pointers even for inputs it only reads.
void* input(std::span<const std::uint8_t> bytes) {
  // An empty span may hold a null pointer. This byte gives the library a valid address, and the
  // length of 0 keeps it from being read.
  static const std::uint8_t kEmpty = 0;
  return const_cast<std::uint8_t*>(bytes.empty() ? &kEmpty : bytes.data());
}

bool derive(int mode, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key,
            std::span<const std::uint8_t> info, bool with_info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;

  char digest_name[] = "SHA256";
  // The parameters store pointers, not copies, so mode, digest_name and the input spans must stay
  // alive until the derive call returns.
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0));
  params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, input(key), key.size()));
  // Salt belongs to the extract step only; expanding starts from a finished key.
  if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, input(salt), salt.size()));
  }
  // Leaving out an empty info gives the same output as passing one of zero length.
  if (with_info && !info.empty()) {
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, input(info), info.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());

  // An empty output is refused as a failure. After a library failure the buffer is wiped, as it
  // may be partly filled.
  if (out.empty() || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1) {
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace

bool hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                         std::span<std::uint8_t, kHkdfSha256PrkSize> prk) {
  return derive(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, false, prk);
}

bool hkdf_sha256_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                        std::span<std::uint8_t> out) {
  return derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, true, out);
}

bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  return derive(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, salt, ikm, info, true, out);
}

}  // namespace vqx
