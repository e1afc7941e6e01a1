/*
 * Condenses a source folder's identity, the exclusion list and a manifest into hex strings that
 * can be compared for equality. Changing the order or form of the hashed bytes changes the
 * results, so earlier fingerprints would no longer match.
 */
#include "snapshot/fingerprints.h"

#include <array>

#include "crypto/sha256.h"
#include "remote_objects/content_id.h"
#include "text/hex.h"

namespace vqx {
namespace {

std::array<std::uint8_t, 8> little_endian(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  // Shifting makes the bytes independent of the host: 258 gives 2, 1 and then six zeros.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace

std::string source_fingerprint(const RepositoryKeys& keys, std::string_view canonical_source, std::int64_t device,
                               std::uint64_t inode) {
  Sha256 hash;
  // The length is explicit because a view built from the literal alone would stop before the zero
  // byte: 27 characters plus 1.
  hash.update(std::string_view("vqx-agent-source-binding-v2\0", 28));
  hash.update(little_endian(canonical_source.size()));
  hash.update(canonical_source);
  hash.update(little_endian(static_cast<std::uint64_t>(device)));
  hash.update(little_endian(inode));
  hash.update(std::string_view("directory"));
  const Sha256Digest digest = hash.finish();
  return keyed_content_id(keys, ContentIdLabel::Chunk, digest).to_hex();
}

std::string preparation_profile(const std::vector<std::string>& exclusions) {
  Sha256 hash;
  hash.update(std::string_view("vqx-agent-preparation-v2\0", 25));
  for (const std::string& pattern : exclusions) {
    hash.update(pattern);
    // The terminator keeps the lists {"ab"} and {"a", "b"} apart.
    hash.update(std::string_view("\0", 1));
  }
  return hex_encode(hash.finish());
}

std::string source_state_fingerprint(const RepositoryKeys& keys, std::span<const std::uint8_t> canonical_manifest) {
  return keyed_content_id(keys, ContentIdLabel::Chunk, canonical_manifest).to_hex();
}

Result<std::string> source_state_fingerprint(const RepositoryKeys& keys, const SnapshotManifest& manifest) {
  constexpr std::size_t kPieceLength = 1 << 20;
  ContentIdStream stream(keys, ContentIdLabel::Chunk);
  VQX_RETURN_IF_ERROR(manifest.stream_canonical(kPieceLength, [&stream](std::span<const std::uint8_t> piece) {
    stream.update(piece);
    return ok();
  }));
  return stream.finish().to_hex();
}

}  // namespace vqx
