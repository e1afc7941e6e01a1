// RepositoryKeys: the three 32-byte keys derived from a repository secret, in
// this order: the content-id key (HMAC key of every keyed content id), the
// chunk-encryption key (objects of kind 1) and the manifest-encryption key
// (objects of kind 2). Created once per preparation run and passed by
// reference; never serialized. All 96 bytes are overwritten with zeros when the
// value is destroyed or moved from.
#pragma once

#include <cstdint>
#include <span>

#include "secrets/secret_array.h"

namespace vqx {

class RepositoryKeys {
 public:
  static constexpr std::size_t kKeySize = 32;

  // The three keys laid end to end, in the order above.
  explicit RepositoryKeys(std::span<const std::uint8_t, 3 * kKeySize> keys) : bytes_(keys) {}

  std::span<const std::uint8_t, kKeySize> content_id_key() const { return key(0); }
  std::span<const std::uint8_t, kKeySize> chunk_encryption_key() const { return key(1); }
  std::span<const std::uint8_t, kKeySize> manifest_encryption_key() const { return key(2); }

 private:
  std::span<const std::uint8_t, kKeySize> key(std::size_t index) const {
    return std::span<const std::uint8_t, kKeySize>(bytes_.data() + index * kKeySize, kKeySize);
  }

  SecretArray<3 * kKeySize> bytes_;
};

}  // namespace vqx
