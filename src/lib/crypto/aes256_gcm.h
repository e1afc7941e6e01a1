// AES-256-GCM (NIST SP 800-38D) with a 96-bit nonce and a 128-bit tag, over
// OpenSSL's EVP cipher. The sealed form is the ciphertext followed by the tag.
#pragma once

#include <cstdint>
#include <span>

namespace vqx {

inline constexpr std::size_t kAes256GcmKeySize = 32;
inline constexpr std::size_t kAes256GcmNonceSize = 12;
inline constexpr std::size_t kAes256GcmTagSize = 16;

// Encrypts `plaintext` into `sealed`, which must hold exactly plaintext.size() + 16 bytes. `sealed` may
// begin at plaintext.data() (encryption in place); any other overlap is not allowed. False when the key
// or nonce has the wrong size, the sizes disagree or the library fails; `sealed` is then wiped.
[[nodiscard]] bool aes256_gcm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                                   std::span<std::uint8_t> sealed);

// Decrypts and authenticates `sealed` into `plaintext` (exactly sealed.size() - 16 bytes; may begin at
// sealed.data()). False on any authentication or size failure; `plaintext` is then wiped, so unauthenticated
// bytes never reach the caller.
[[nodiscard]] bool aes256_gcm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                   std::span<std::uint8_t> plaintext);

}  // namespace vqx
