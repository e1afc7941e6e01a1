/*
 * Moves key material by copying the 96 bytes and then wiping the source, so after a move one
 * filled copy is left.
 */
#include "remote_objects/repository_keys.h"

#include <algorithm>

#include "platform/secret_bytes.h"

namespace vqx {

RepositoryKeys::RepositoryKeys(std::span<const std::uint8_t, 3 * kKeySize> keys) {
  std::copy(keys.begin(), keys.end(), bytes_.begin());
}

RepositoryKeys::~RepositoryKeys() { secure_wipe(bytes_.data(), bytes_.size()); }

RepositoryKeys::RepositoryKeys(RepositoryKeys&& other) noexcept : bytes_(other.bytes_) {
  secure_wipe(other.bytes_.data(), other.bytes_.size());
}

RepositoryKeys& RepositoryKeys::operator=(RepositoryKeys&& other) noexcept {
  // Without this test a self-move would wipe the very keys it had just copied.
  if (this != &other) {
    bytes_ = other.bytes_;
    secure_wipe(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

}  // namespace vqx
