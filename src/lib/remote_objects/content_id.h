// ContentId: the 32-byte keyed identifier of a plaintext (HMAC-SHA-256 under
// the repository's content-id key). Its text form, used in every document, is
// 64 lower-case hex digits; readers accept either case. Identifiers are
// domain-separated by a label so the same bytes get different ids as a chunk,
// a manifest and a manifest index.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/hmac_sha256.h"
#include "error/result.h"
#include "remote_objects/repository_keys.h"

namespace vqx {

struct ContentId {
  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kTextLength = 64;

  std::array<std::uint8_t, kSize> bytes{};

  std::string to_hex() const;
  // Exactly 64 hex digits of either case; otherwise ObjectError::InvalidContentId
  // ("the content identifier is invalid").
  static Result<ContentId> parse(std::string_view text);

  friend bool operator==(const ContentId&, const ContentId&) = default;
  friend auto operator<=>(const ContentId&, const ContentId&) = default;
};

// True when `text` is exactly 64 characters, each 0-9, a-f or A-F.
bool is_content_id(std::string_view text);

// The domain of an identifier. Each label is hashed with its terminating zero byte.
enum class ContentIdLabel : std::uint8_t {
  Chunk,          // chunk plaintext, manifest segments, source fingerprints
  Manifest,       // canonical bytes of a snapshot manifest
  ManifestIndex,  // canonical bytes of a snapshot manifest index
};

// The exact bytes hashed before the data: the label text and one zero byte.
std::span<const std::uint8_t> content_id_label_bytes(ContentIdLabel label);

// HMAC-SHA-256(content-id key, label bytes || data). Cannot fail.
ContentId keyed_content_id(const RepositoryKeys& keys, ContentIdLabel label, std::span<const std::uint8_t> data);

// keyed_content_id of data that arrives in pieces (a manifest streamed without being held whole).
class ContentIdStream {
 public:
  ContentIdStream(const RepositoryKeys& keys, ContentIdLabel label);
  void update(std::span<const std::uint8_t> data) { mac_.update(data); }
  ContentId finish() { return ContentId{mac_.finish()}; }

 private:
  HmacSha256 mac_;
};

// Recomputes the id and compares all 32 bytes in constant time; ObjectError::Authentication on a mismatch.
Result<void> verify_content_id(const RepositoryKeys& keys, ContentIdLabel label, std::span<const std::uint8_t> data,
                               const ContentId& expected);

}  // namespace vqx
