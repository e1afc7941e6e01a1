// X25519 key agreement (RFC 7748) over OpenSSL's raw keys. Secrets are 32
// bytes as drawn from the random source; the library clamps them. Outputs go
// into caller-owned buffers so shared secrets land in storage the caller wipes.
#pragma once

#include <cstdint>
#include <span>

namespace vqx {

inline constexpr std::size_t kX25519KeySize = 32;

// The public key X25519(secret, 9). False when `secret` is not 32 bytes or the library fails.
[[nodiscard]] bool x25519_public_key(std::span<const std::uint8_t> secret,
                                     std::span<std::uint8_t, kX25519KeySize> public_key);

// The shared secret X25519(secret, peer_public). False when a size is wrong, the library
// fails, or the result is all zeros (a small-order peer key contributes nothing); `shared`
// is then wiped.
[[nodiscard]] bool x25519_shared_secret(std::span<const std::uint8_t> secret,
                                        std::span<const std::uint8_t> peer_public,
                                        std::span<std::uint8_t, kX25519KeySize> shared);

}  // namespace vqx
