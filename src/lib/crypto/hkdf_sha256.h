// HKDF with SHA-256 (RFC 5869) over OpenSSL's EVP_KDF "HKDF": the extract and
// expand steps separately (one pseudorandom key, several expansions) and both
// at once. Outputs are written into caller-owned buffers so that key material
// lands directly in storage that the caller wipes.
#pragma once

#include <cstdint>
#include <span>

namespace vqx {

inline constexpr std::size_t kHkdfSha256PrkSize = 32;

// PRK = HMAC-SHA-256(key = salt, message = ikm). False when the library refuses.
[[nodiscard]] bool hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                                       std::span<std::uint8_t, kHkdfSha256PrkSize> prk);

// Fills `out` (at most 255 * 32 bytes) from `prk` and `info`. False when the library refuses; `out` is then wiped.
[[nodiscard]] bool hkdf_sha256_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                                      std::span<std::uint8_t> out);

// Extract then expand.
[[nodiscard]] bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                               std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace vqx
