#include "remote_objects/object_protector.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "crypto/aes256_gcm.h"
#include "crypto/random.h"

namespace vqx {
namespace {

constexpr std::uint64_t kMaxSavingsRatio = 10'000;

std::span<const std::uint8_t, RepositoryKeys::kKeySize> key_for(const RepositoryKeys& keys, ObjectKind kind) {
  return kind == ObjectKind::Chunk ? keys.chunk_encryption_key() : keys.manifest_encryption_key();
}

bool valid_policy(const CompressionPolicy& policy) {
  return policy.minimum_savings_ratio <= kMaxSavingsRatio && policy.zstd_level >= ZSTD_minCLevel() &&
         policy.zstd_level <= ZSTD_maxCLevel();
}

// The savings compression must achieve to be kept: max(fixed bytes, ceil(L * ratio / 10,000)).
// L is at most 128 MiB and the ratio at most 10,000, so the product cannot overflow.
std::uint64_t required_savings(const CompressionPolicy& policy, std::uint64_t length) {
  const std::uint64_t by_ratio = (length * policy.minimum_savings_ratio + kMaxSavingsRatio - 1) / kMaxSavingsRatio;
  return std::max(policy.minimum_savings_bytes, by_ratio);
}

// Nonces are drawn in pieces of at most 256 bytes, the most one getrandom call guarantees to fill.
bool fill_nonce(ObjectNonce& nonce) {
  std::span<std::uint8_t> rest(nonce);
  while (!rest.empty()) {
    const std::size_t n = std::min<std::size_t>(rest.size(), 256);
    if (!fill_secure_random(rest.first(n))) return false;
    rest = rest.subspan(n);
  }
  return true;
}

}  // namespace

struct ObjectProtector::Contexts {
  ZSTD_CCtx* compress = nullptr;
  ZSTD_DCtx* decompress = nullptr;
  ~Contexts() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

ObjectProtector::ObjectProtector() : contexts_(std::make_unique<Contexts>()) {}
ObjectProtector::~ObjectProtector() = default;
ObjectProtector::ObjectProtector(ObjectProtector&&) noexcept = default;
ObjectProtector& ObjectProtector::operator=(ObjectProtector&&) noexcept = default;

Result<ProtectedObject> ObjectProtector::protect_chunk(const RepositoryKeys& keys,
                                                       std::span<const std::uint8_t> plaintext,
                                                       const CompressionPolicy& policy) {
  if (plaintext.size() > kMaxChunkPlaintext) return AgentError::object(ObjectError::TooLarge);
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Chunk, plaintext);
  return protect(keys, ObjectKind::Chunk, id, plaintext, policy, nullptr);
}

Result<ProtectedObject> ObjectProtector::protect_object(const RepositoryKeys& keys, ObjectKind kind,
                                                        const ContentId& content_id,
                                                        std::span<const std::uint8_t> plaintext,
                                                        const CompressionPolicy& policy) {
  return protect(keys, kind, content_id, plaintext, policy, nullptr);
}

Result<ProtectedObject> ObjectProtector::protect_object_with_nonce_for_testing(
    const RepositoryKeys& keys, ObjectKind kind, const ContentId& content_id, std::span<const std::uint8_t> plaintext,
    const CompressionPolicy& policy, const ObjectNonce& nonce) {
  return protect(keys, kind, content_id, plaintext, policy, &nonce);
}

Result<ProtectedObject> ObjectProtector::protect(const RepositoryKeys& keys, ObjectKind kind,
                                                 const ContentId& content_id, std::span<const std::uint8_t> plaintext,
                                                 const CompressionPolicy& policy, const ObjectNonce* fixed_nonce) {
  const std::uint64_t length = plaintext.size();
  if (length > kMaxObjectPlaintext) return AgentError::object(ObjectError::TooLarge);
  if (!valid_policy(policy)) return AgentError::object(ObjectError::InvalidCompressionPolicy);

  // One buffer holds the header, then the payload, then the tag; it is sized for whichever payload may
  // be needed: the plaintext as it is, or a complete zstd frame (which zstd must have room for, or it
  // would give up on frames that could have been kept). Payloads are encrypted in place or straight
  // from the plaintext, so there is no copy of the plaintext to wipe; a frame that is not kept is
  // overwritten by the ciphertext, and what it left past the ciphertext is wiped below.
  const bool try_compression = length >= policy.minimum_input_length;
  const std::size_t stored_size = kObjectHeaderSize + length + kObjectTagSize;
  const std::size_t capacity =
      try_compression ? std::max(stored_size, kObjectHeaderSize + ZSTD_compressBound(length)) : stored_size;
  ProtectedObject::Buffer buffer = ProtectedObject::allocate(capacity);
  std::uint8_t* payload = buffer.get() + kObjectHeaderSize;
  // The buffer becomes the stored ciphertext, no secret owner: only the frame it may hold is wiped.
  const auto fail = [&](ObjectError code) {
    secure_wipe(buffer.get(), capacity);
    return AgentError::object(code);
  };

  std::size_t payload_length = length;
  std::size_t unused_frame = 0;  // length of a frame that was written but not kept
  bool compressed = false;
  if (try_compression) {
    if (contexts_->compress == nullptr) contexts_->compress = ZSTD_createCCtx();
    if (contexts_->compress == nullptr) return fail(ObjectError::Compression);
    const std::size_t frame = ZSTD_compressCCtx(contexts_->compress, payload, capacity - kObjectHeaderSize,
                                                plaintext.data(), length, policy.zstd_level);
    if (ZSTD_isError(frame)) return fail(ObjectError::Compression);
    const std::uint64_t required = required_savings(policy, length);
    const std::uint64_t with_savings = required > UINT64_MAX - frame ? UINT64_MAX : frame + required;
    if (with_savings <= length) {
      payload_length = frame;
      compressed = true;
    } else {
      unused_frame = frame;
    }
  }

  ObjectNonce nonce{};
  if (fixed_nonce != nullptr) {
    nonce = *fixed_nonce;
  } else if (!fill_nonce(nonce)) {
    return fail(ObjectError::RandomUnavailable);
  }

  const std::uint64_t ciphertext_length = payload_length + kObjectTagSize;
  const ObjectHeader header = build_object_header(kind, compressed, length, content_id, nonce, ciphertext_length);
  std::copy(header.begin(), header.end(), buffer.get());
  const std::span<const std::uint8_t> source =
      compressed ? std::span<const std::uint8_t>(payload, payload_length) : plaintext;
  if (!aes256_gcm_seal(key_for(keys, kind), nonce, header, source, {payload, ciphertext_length})) {
    return fail(ObjectError::Encryption);
  }

  const std::size_t encoded_length = kObjectHeaderSize + ciphertext_length;
  if (unused_frame > ciphertext_length) secure_wipe(payload + ciphertext_length, unused_frame - ciphertext_length);
  if (encoded_length < capacity) {
    // Give back the room the larger payload would have needed. realloc shrinks in place or copies
    // only the ciphertext; if it fails, the larger block simply stays.
    if (auto* smaller = static_cast<std::uint8_t*>(std::realloc(buffer.get(), encoded_length))) {
      (void)buffer.release();
      buffer.reset(smaller);
    }
  }
  return ProtectedObject(std::move(buffer), encoded_length);
}

Result<SecretBytes> ObjectProtector::open_object(const RepositoryKeys& keys, const ProtectedObject& object) {
  const std::uint64_t plaintext_length = object.plaintext_length();
  const auto sealed = object.ciphertext();
  if (plaintext_length > kMaxObjectPlaintext || sealed.size() < kObjectTagSize) {
    return AgentError::object(ObjectError::InvalidEnvelope);
  }
  // The stored header is byte for byte the one built from the object's fields: decode accepts
  // only headers in that exact form, and protection writes it from them.
  SecretBytes payload(sealed.size() - kObjectTagSize);
  if (!aes256_gcm_open(key_for(keys, object.kind()), object.nonce(), object.header(), sealed, payload.span())) {
    return AgentError::object(ObjectError::Authentication);
  }

  if (!object.compressed()) {
    if (payload.size() != plaintext_length) return AgentError::object(ObjectError::InvalidEnvelope);
    return payload;
  }
  if (contexts_->decompress == nullptr) contexts_->decompress = ZSTD_createDCtx();
  if (contexts_->decompress == nullptr) return AgentError::object(ObjectError::Compression);
  SecretBytes plaintext(plaintext_length);
  const std::size_t produced = ZSTD_decompressDCtx(contexts_->decompress, plaintext.data(), plaintext.size(),
                                                   payload.data(), payload.size());
  if (ZSTD_isError(produced)) return AgentError::object(ObjectError::Compression);
  if (produced != plaintext_length) return AgentError::object(ObjectError::InvalidEnvelope);
  return plaintext;
}

Result<SecretBytes> ObjectProtector::open_chunk(const RepositoryKeys& keys, const ProtectedObject& object) {
  if (object.kind() != ObjectKind::Chunk || object.plaintext_length() > kMaxChunkPlaintext) {
    return AgentError::object(ObjectError::InvalidEnvelope);
  }
  VQX_TRY(SecretBytes plaintext, open_object(keys, object));
  VQX_RETURN_IF_ERROR(verify_content_id(keys, ContentIdLabel::Chunk, plaintext.span(), object.content_id()));
  return plaintext;
}

Result<ProtectedObject> protect_chunk(const RepositoryKeys& keys, std::span<const std::uint8_t> plaintext,
                                      const CompressionPolicy& policy) {
  return ObjectProtector().protect_chunk(keys, plaintext, policy);
}

Result<ProtectedObject> protect_object(const RepositoryKeys& keys, ObjectKind kind, const ContentId& content_id,
                                       std::span<const std::uint8_t> plaintext, const CompressionPolicy& policy) {
  return ObjectProtector().protect_object(keys, kind, content_id, plaintext, policy);
}

Result<SecretBytes> open_object(const RepositoryKeys& keys, const ProtectedObject& object) {
  return ObjectProtector().open_object(keys, object);
}

Result<SecretBytes> open_chunk(const RepositoryKeys& keys, const ProtectedObject& object) {
  return ObjectProtector().open_chunk(keys, object);
}

}  // namespace vqx
