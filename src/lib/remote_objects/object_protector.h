// ObjectProtector: protects plaintext as encrypted objects and opens them
// again. It holds one zstd compression and one decompression context so that a
// run of objects (every chunk of a preparation) reuses their memory instead of
// setting them up per object. Not shared between threads.
//
// Protecting: zstd level-1 compression is kept only when it saves at least
// max(minimum savings, ratio of the input); the payload is then encrypted with
// AES-256-GCM under the key of the object's kind, with a fresh random nonce
// and the 72-byte header as additional data. No plaintext copy is made: the
// compressor writes its frame into the object's own buffer, which is then
// encrypted in place, or the plaintext is encrypted straight into that buffer
// over the unused frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "error/result.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/content_id.h"
#include "remote_objects/protected_object.h"
#include "remote_objects/repository_keys.h"
#include "secrets/secret_bytes.h"

namespace vqx {

class ObjectProtector {
 public:
  ObjectProtector();
  ~ObjectProtector();
  ObjectProtector(ObjectProtector&&) noexcept;
  ObjectProtector& operator=(ObjectProtector&&) noexcept;
  ObjectProtector(const ObjectProtector&) = delete;
  ObjectProtector& operator=(const ObjectProtector&) = delete;

  // Kind 1 under the chunk label. Plaintext above 4 MiB: ObjectError::TooLarge.
  Result<ProtectedObject> protect_chunk(const RepositoryKeys& keys, std::span<const std::uint8_t> plaintext,
                                        const CompressionPolicy& policy);
  // Callers compute the content id themselves (manifests and indexes use their own labels).
  Result<ProtectedObject> protect_object(const RepositoryKeys& keys, ObjectKind kind, const ContentId& content_id,
                                         std::span<const std::uint8_t> plaintext, const CompressionPolicy& policy);

  // Decrypts (and decompresses) an object; the plaintext is wiped when released.
  Result<SecretBytes> open_object(const RepositoryKeys& keys, const ProtectedObject& object);
  // open_object for kind 1 objects of at most 4 MiB, then checks the plaintext against the content id.
  Result<SecretBytes> open_chunk(const RepositoryKeys& keys, const ProtectedObject& object);

  // Known-answer tests only: the given nonce instead of a fresh random one. A nonce used twice under one
  // key breaks AES-GCM, so nothing outside the format's tests may call this.
  Result<ProtectedObject> protect_object_with_nonce_for_testing(const RepositoryKeys& keys, ObjectKind kind,
                                                                const ContentId& content_id,
                                                                std::span<const std::uint8_t> plaintext,
                                                                const CompressionPolicy& policy,
                                                                const ObjectNonce& nonce);

 private:
  struct Contexts;
  Result<ProtectedObject> protect(const RepositoryKeys& keys, ObjectKind kind, const ContentId& content_id,
                                  std::span<const std::uint8_t> plaintext, const CompressionPolicy& policy,
                                  const ObjectNonce* fixed_nonce);

  std::unique_ptr<Contexts> contexts_;
};

// One-off forms for callers that protect or open a single object.
Result<ProtectedObject> protect_chunk(const RepositoryKeys& keys, std::span<const std::uint8_t> plaintext,
                                      const CompressionPolicy& policy);
Result<ProtectedObject> protect_object(const RepositoryKeys& keys, ObjectKind kind, const ContentId& content_id,
                                       std::span<const std::uint8_t> plaintext, const CompressionPolicy& policy);
Result<SecretBytes> open_object(const RepositoryKeys& keys, const ProtectedObject& object);
Result<SecretBytes> open_chunk(const RepositoryKeys& keys, const ProtectedObject& object);

}  // namespace vqx
