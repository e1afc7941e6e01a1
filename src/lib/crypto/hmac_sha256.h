// HMAC-SHA-256 (RFC 2104), one-shot and incremental, over OpenSSL's EVP_MAC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vqx {

using HmacSha256Tag = std::array<std::uint8_t, 32>;

// MAC of `message` under `key` (any length; keys longer than the 64-byte block are hashed first).
HmacSha256Tag hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// For messages made of several pieces (a label and the data it names) without joining them first.
class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const std::uint8_t> key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  HmacSha256Tag finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vqx
