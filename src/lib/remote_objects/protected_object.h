// ProtectedObject: one encrypted object as it leaves the agent (a chunk, a
// manifest segment, a manifest or a manifest index). The object keeps its
// encoded bytes (the 72-byte header followed by the ciphertext and tag) in one
// owned buffer, so encoding costs nothing and the header that was
// authenticated is the header that is written.
//
// Encoded form, integers big-endian:
//   0 magic "VQXOBJ01" | 8 version 1 | 9 kind | 10 compressed 0/1 | 11 reserved 0
//   12 plaintext length (8) | 20 content id (32) | 52 nonce (12)
//   64 ciphertext length (8) = payload length + 16 | 72 ciphertext, then tag
// The 72 header bytes are the additional authenticated data of AES-256-GCM.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "error/result.h"
#include "remote_objects/content_id.h"
#include "remote_objects/object_kind.h"

namespace vqx {

inline constexpr std::size_t kObjectHeaderSize = 72;
inline constexpr std::size_t kObjectNonceSize = 12;
inline constexpr std::size_t kObjectTagSize = 16;
inline constexpr std::uint64_t kMaxObjectPlaintext = 134'217'728;         // 128 MiB
inline constexpr std::uint64_t kMaxChunkPlaintext = 4'194'304;            // the largest chunk
inline constexpr std::uint64_t kMaxObjectCiphertext = kMaxObjectPlaintext + kObjectTagSize;

using ObjectNonce = std::array<std::uint8_t, kObjectNonceSize>;
using ObjectHeader = std::array<std::uint8_t, kObjectHeaderSize>;

class ProtectedObject {
 public:
  ProtectedObject(ProtectedObject&&) noexcept = default;
  ProtectedObject& operator=(ProtectedObject&&) noexcept = default;
  ProtectedObject(const ProtectedObject&) = delete;
  ProtectedObject& operator=(const ProtectedObject&) = delete;

  // Checks form and limits only (InvalidEnvelope, TooLarge); it neither decrypts nor checks the content id.
  // The result owns a copy of the bytes.
  static Result<ProtectedObject> decode(std::span<const std::uint8_t> encoded);

  // The encoded bytes (header and ciphertext), valid while the object lives.
  std::span<const std::uint8_t> encoded() const { return {bytes_.get(), size_}; }
  std::size_t encoded_length() const { return size_; }
  // An owned copy of the encoded bytes.
  std::vector<std::uint8_t> encode() const;

  std::span<const std::uint8_t> header() const { return encoded().first(kObjectHeaderSize); }
  std::span<const std::uint8_t> ciphertext() const { return encoded().subspan(kObjectHeaderSize); }
  ContentId content_id() const;
  std::uint64_t plaintext_length() const;
  ObjectNonce nonce() const;
  ObjectKind kind() const { return static_cast<ObjectKind>(bytes_.get()[9]); }
  bool compressed() const { return bytes_.get()[10] == 1; }

 private:
  friend class ObjectProtector;

  // malloc'd so that an object whose payload compressed well can give back the unused tail with realloc.
  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const noexcept;
  };
  using Buffer = std::unique_ptr<std::uint8_t, FreeBytes>;
  static Buffer allocate(std::size_t size);

  ProtectedObject(Buffer bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}

  Buffer bytes_;
  std::size_t size_ = 0;
};

// The header for the given fields, exactly as it is encoded and authenticated.
ObjectHeader build_object_header(ObjectKind kind, bool compressed, std::uint64_t plaintext_length,
                                 const ContentId& content_id, const ObjectNonce& nonce, std::uint64_t ciphertext_length);

}  // namespace vqx
