#include "platform/secret_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace vqx {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretBytes::SecretBytes(std::size_t size)
    : data_(size > 0 ? std::make_unique<std::uint8_t[]>(size) : nullptr), size_(size), capacity_(size) {}

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
  SecretBytes out(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

SecretBytes::~SecretBytes() { release(); }

// Resetting the source's size_ and capacity_ along with its emptied pointer leaves it a valid
// empty buffer; a stale capacity_ would let a later append write through null.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Must come before the pointer moves: unique_ptr's assignment alone would free the old block
    // with its contents intact.
    release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBytes::truncate(std::size_t size) {
  if (size >= size_) return;
  secure_wipe(data_.get() + size, capacity_ - size);
  size_ = size;
}

void SecretBytes::wipe() { secure_wipe(data_.get(), capacity_); }

void SecretBytes::release() {
  wipe();
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vqx
