/*
 * Writes and parses the binary form of encrypted objects: a fixed header followed by the
 * ciphertext with its tag. decode checks the header fields and copies the bytes; the accessors
 * then read their fields straight from that copy, with no checks of their own. The byte offsets in
 * build_object_header, decode and the accessors must therefore change together.
 */
#include "remote_objects/protected_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace vqx {
namespace {

constexpr std::string_view kMagic = "VQXOBJ01";
constexpr std::uint8_t kFormatVersion = 1;

// Big-endian: the lowest byte goes into out[7] first, so 258 becomes six zero bytes, then 1 and 2.
void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

ObjectHeader build_object_header(ObjectKind kind, bool compressed, std::uint64_t plaintext_length,
                                 const ContentId& content_id, const ObjectNonce& nonce, std::uint64_t ciphertext_length) {
  ObjectHeader header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  header[8] = kFormatVersion;
  header[9] = static_cast<std::uint8_t>(kind);
  header[10] = compressed ? 1 : 0;
  // decode refuses an object whose byte here is not zero.
  header[11] = 0;
  put_u64(header.data() + 12, plaintext_length);
  std::copy(content_id.bytes.begin(), content_id.bytes.end(), header.begin() + 20);
  std::copy(nonce.begin(), nonce.end(), header.begin() + 52);
  put_u64(header.data() + 64, ciphertext_length);
  return header;
}

Result<ProtectedObject> ProtectedObject::decode(std::span<const std::uint8_t> encoded) {
  const auto invalid = [] { return AgentError::object(ObjectError::InvalidEnvelope); };
  // The size test must come first, since the reads here and below reach up to header byte 71.
  if (encoded.size() < kObjectHeaderSize || std::memcmp(encoded.data(), kMagic.data(), kMagic.size()) != 0 ||
      encoded[8] != kFormatVersion || encoded[11] != 0) {
    return invalid();
  }
  if ((encoded[9] != 1 && encoded[9] != 2) || encoded[10] > 1) return invalid();
  const std::uint64_t plaintext_length = get_u64(encoded.data() + 12);
  const std::uint64_t ciphertext_length = get_u64(encoded.data() + 64);
  if (plaintext_length > kMaxObjectPlaintext || ciphertext_length > kMaxObjectCiphertext) {
    return AgentError::object(ObjectError::TooLarge);
  }
  // The size test above keeps this subtraction from wrapping. Equality rejects both truncated
  // input and trailing bytes: 100 encoded bytes after a 72-byte header need a ciphertext length of
  // exactly 28.
  if (ciphertext_length < kObjectTagSize || encoded.size() - kObjectHeaderSize != ciphertext_length) return invalid();

  Buffer bytes = allocate(encoded.size());
  std::memcpy(bytes.get(), encoded.data(), encoded.size());
  return ProtectedObject(std::move(bytes), encoded.size());
}

void ProtectedObject::FreeBytes::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

// Uses malloc because ObjectProtector shrinks the block with realloc and FreeBytes releases it
// with free. The bytes start uninitialized.
ProtectedObject::Buffer ProtectedObject::allocate(std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
  if (bytes == nullptr) throw std::bad_alloc();
  return Buffer(bytes);
}

std::vector<std::uint8_t> ProtectedObject::encode() const {
  const auto bytes = encoded();
  return {bytes.begin(), bytes.end()};
}

ContentId ProtectedObject::content_id() const {
  ContentId id;
  std::copy_n(bytes_.get() + 20, ContentId::kSize, id.bytes.begin());
  return id;
}

std::uint64_t ProtectedObject::plaintext_length() const { return get_u64(bytes_.get() + 12); }

ObjectNonce ProtectedObject::nonce() const {
  ObjectNonce nonce;
  std::copy_n(bytes_.get() + 52, kObjectNonceSize, nonce.begin());
  return nonce;
}

}  // namespace vqx
