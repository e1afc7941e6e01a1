/*
 * Seals and opens messages through OpenSSL's EVP interface, in the order GCM needs: start sets key
 * and nonce, add_aad feeds the associated data, transform handles the text, and the final call
 * completes or checks the tag. Each message gets its own context, so only the cipher object is
 * shared. Every failure in the two public functions leaves through fail_wiped.
 */
#include "crypto/aes256_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace vqx {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }  // cleanses the key schedule
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Fetched once: the cipher object is immutable and shared by every context.
const EVP_CIPHER* gcm_cipher() {
  // The static is initialized once even with several threads. If the fetch fails, the null stays
  // for the life of the process and start refuses every call.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// EVP takes int lengths; objects can be larger than one call may pass.
constexpr std::size_t kPiece = 1u << 30;

CipherCtx start(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, bool encrypt) {
  // EVP receives key and nonce as bare pointers, so a short span would be read past its end
  // without this check.
  if (key.size() != kAes256GcmKeySize || nonce.size() != kAes256GcmNonceSize || gcm_cipher() == nullptr) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  // The default IV length of AES-GCM is the 96-bit nonce, so no length parameter is needed.
  if (EVP_CipherInit_ex2(ctx.get(), gcm_cipher(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

bool add_aad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
  for (std::size_t done = 0; done < aad.size();) {
    const std::size_t n = std::min(kPiece, aad.size() - done);
    int written = 0;
    // A null output pointer marks the input as associated data: it is covered by the tag but not
    // encrypted. Empty data makes no call at all.
    if (EVP_CipherUpdate(ctx, nullptr, &written, aad.data() + done, static_cast<int>(n)) != 1) return false;
    done += n;
  }
  return true;
}

bool transform(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    // A piece of 2^30 bytes fits an int. A text of 2.5 GiB passes as 1 GiB, 1 GiB and 512 MiB.
    const std::size_t n = std::min(kPiece, size - done);
    int written = 0;
    // GCM writes as many bytes as it reads, which keeps the input and output offsets equal.
    if (EVP_CipherUpdate(ctx, out + done, &written, in + done, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n) {
      return false;
    }
    done += n;
  }
  return true;
}

// When the operation runs in place, this buffer is also the input, so a failed call destroys the
// caller's plaintext or ciphertext too.
bool fail_wiped(std::span<std::uint8_t> out) {
  if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
  return false;
}

}  // namespace

// The caller must never use a nonce twice under one key, as that breaks GCM; nothing here can
// detect it.
bool aes256_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                     std::span<std::uint8_t> sealed) {
  if (sealed.size() != plaintext.size() + kAes256GcmTagSize) return fail_wiped(sealed);
  CipherCtx ctx = start(key, nonce, true);
  if (!ctx || !add_aad(ctx.get(), aad) || !transform(ctx.get(), plaintext.data(), sealed.data(), plaintext.size())) {
    return fail_wiped(sealed);
  }
  int written = 0;
  std::uint8_t* tag = sealed.data() + plaintext.size();
  // The tag exists only after the final call. GCM has no padding, so that call writes nothing, and
  // tag merely serves as a valid pointer.
  if (EVP_CipherFinal_ex(ctx.get(), tag, &written) != 1 || written != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAes256GcmTagSize), tag) != 1) {
    return fail_wiped(sealed);
  }
  return true;
}

bool aes256_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::span<std::uint8_t> plaintext) {
  // The minimum is tested first so that the subtraction cannot wrap. 116 sealed bytes need a
  // 100-byte output, and the tag starts at offset 100.
  if (sealed.size() < kAes256GcmTagSize || plaintext.size() != sealed.size() - kAes256GcmTagSize) {
    return fail_wiped(plaintext);
  }
  CipherCtx ctx = start(key, nonce, false);
  if (!ctx || !add_aad(ctx.get(), aad)) return fail_wiped(plaintext);
  // Copy the tag out first: with in-place decryption the output overwrites nothing past the
  // ciphertext, but the library wants a writable buffer for it.
  std::uint8_t tag[kAes256GcmTagSize];
  std::copy_n(sealed.data() + plaintext.size(), kAes256GcmTagSize, tag);
  if (!transform(ctx.get(), sealed.data(), plaintext.data(), plaintext.size()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAes256GcmTagSize), tag) != 1) {
    return fail_wiped(plaintext);
  }
  int written = 0;
  std::uint8_t final_block[16];
  // This is where the tag is compared; until it succeeds, the decrypted bytes are unverified.
  if (EVP_CipherFinal_ex(ctx.get(), final_block, &written) != 1 || written != 0) return fail_wiped(plaintext);
  return true;
}

}  // namespace vqx
