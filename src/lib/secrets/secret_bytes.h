// SecretBytes: a byte buffer for keys, invitations, decrypted documents and
// other secret input, growable like a vector. Move-only; its contents are
// overwritten with zeros when it is destroyed or moved from, and a block left
// behind by growth is overwritten before it is freed. It has no stream
// operator and never becomes a std::string.
//
// Bytes past size() are always zero, so clearing or freeing a buffer costs
// its size, not its capacity: a large read buffer reused for many small files
// is cheap, and the pages it never used are never touched. Code that writes
// past size() through data() must resize() over what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vqx {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  static SecretBytes copy_of(std::span<const std::uint8_t> bytes);
  static SecretBytes copy_of(std::string_view text);
  ~SecretBytes();

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  // Room for `capacity` bytes; the contents move to the new block and the old one is wiped.
  void reserve(std::size_t capacity);
  // Growing adds zero bytes (reserving first if needed); shrinking wipes the bytes dropped.
  void resize(std::size_t size);
  // Shrinks the visible size; bytes past it are wiped at once.
  void truncate(std::size_t size);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  void push_back(std::uint8_t byte);
  // Wipes the contents and keeps the capacity for reuse.
  void clear();
  // Overwrites every byte with zeros; the size stays.
  void wipe();

  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const noexcept;
  };

  void grow_for(std::size_t size);
  void release();

  std::unique_ptr<std::uint8_t[], FreeBytes> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites memory with zeros in a way the compiler cannot drop.
void secure_wipe(void* data, std::size_t size);

// Wipes a secret text over its whole capacity, for the few places where an
// interface owns it as a std::string (a request body the HTTP transport sends).
void wipe_string(std::string& text);

}  // namespace vqx
