/*
 * Holds secret bytes in one heap block and wipes them before the block is freed or the visible
 * size shrinks. Growth runs through grow_for and reserve, shrinking through truncate, and
 * destruction and move assignment through release. These wipe only up to size_, which is enough as
 * long as the bytes beyond it stay zero.
 */
#include "secrets/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vqx {
namespace {

// calloc: zero-filled, and large blocks come as fresh zero pages without a clearing pass.
std::uint8_t* allocate_zeroed(std::size_t capacity) {
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(capacity, 1));
  // reserve asks only for more than the current capacity, so the request is never 0 and null means
  // that memory ran out.
  if (bytes == nullptr) throw std::bad_alloc();
  return bytes;
}

}  // namespace

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) { secure_wipe(text.data(), text.capacity()); }

// The block comes from calloc, so it must go back through free and not delete[].
void SecretBytes::FreeBytes::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

SecretBytes::SecretBytes(std::size_t size) { resize(size); }

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
  SecretBytes out;
  out.append(bytes);
  return out;
}

SecretBytes SecretBytes::copy_of(std::string_view text) {
  SecretBytes out;
  out.append(text);
  return out;
}

SecretBytes::~SecretBytes() { release(); }

// The source's capacity must become 0 along with its pointer; otherwise a later append to it would
// skip the allocation and write through null.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test, a self-move would wipe and free the contents in release().
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Allocating first means that bad_alloc leaves the buffer unchanged. realloc would not do here,
  // as it can free the old block without wiping it.
  std::unique_ptr<std::uint8_t[], FreeBytes> bigger(allocate_zeroed(capacity));
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  secure_wipe(data_.get(), size_);  // the rest is zero already
  data_ = std::move(bigger);
  capacity_ = capacity;
}

// Grows by at least half to keep repeated appends cheap: at capacity 100, a need for 101 gives 150
// and a need for 400 gives 400.
void SecretBytes::grow_for(std::size_t size) {
  if (size > capacity_) reserve(std::max(size, capacity_ + capacity_ / 2));
}

void SecretBytes::resize(std::size_t size) {
  if (size < size_) return truncate(size);
  grow_for(size);
  // Nothing is cleared or written here, so bytes already placed past the old size through data()
  // become part of the contents.
  size_ = size;
}

void SecretBytes::truncate(std::size_t size) {
  if (size >= size_) return;
  secure_wipe(data_.get() + size, size_ - size);
  size_ = size;
}

// `bytes` must not point into this buffer, because growth frees the old block before the copy. The
// early return keeps a null span away from memcpy.
void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  grow_for(size_ + bytes.size());
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBytes::append(std::string_view text) {
  append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void SecretBytes::push_back(std::uint8_t byte) {
  grow_for(size_ + 1);
  data_[size_++] = byte;
}

void SecretBytes::clear() { truncate(0); }

void SecretBytes::wipe() { secure_wipe(data_.get(), size_); }

void SecretBytes::release() {
  // Past the size everything is zero already; wiping it would only bring in
  // pages of a large buffer that were never used.
  secure_wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vqx
