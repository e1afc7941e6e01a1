#include "remote_objects/manifest_set.h"

#include <algorithm>
#include <cstring>

#include "crypto/constant_time.h"
#include "crypto/sha256.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/object_protector.h"

namespace vqx {
namespace {

AgentError object_error(ObjectError code) { return AgentError::object(code); }

std::uint64_t encoded_length(const ProtectedObject& object) { return object.encoded_length(); }

bool matches(const RepositoryKeys& keys, ContentIdLabel label, std::span<const std::uint8_t> data,
             const ContentId& expected) {
  return constant_time_equal(keyed_content_id(keys, label, data).bytes, expected.bytes);
}

}  // namespace

Result<ProtectedObject> protect_manifest(const RepositoryKeys& keys, const SnapshotManifest& manifest) {
  VQX_TRY(const SecretBytes canonical, manifest.canonical_bytes());
  if (canonical.size() > kMaxObjectPlaintext) return object_error(ObjectError::TooLarge);
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Manifest, canonical.span());
  return protect_object(keys, ObjectKind::Manifest, id, canonical.span(), kStandardCompressionPolicy);
}

Result<ProtectedObject> protect_manifest_index(const RepositoryKeys& keys, const SnapshotManifestIndex& index) {
  VQX_TRY(const SecretBytes canonical, index.canonical_bytes());
  if (canonical.size() > kMaxObjectPlaintext) return object_error(ObjectError::TooLarge);
  const ContentId id = keyed_content_id(keys, ContentIdLabel::ManifestIndex, canonical.span());
  return protect_object(keys, ObjectKind::Manifest, id, canonical.span(), kStandardCompressionPolicy);
}

Result<ProtectedManifestSet> protect_manifest_set(const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                                  std::uint64_t largest_encoded_object) {
  // Measured first so that an oversized manifest is refused before its text is built.
  VQX_TRY(const std::uint64_t length, manifest.canonical_length());
  if (length > kMaxManifestCanonicalLength) return object_error(ObjectError::TooLarge);
  VQX_TRY(const SecretBytes canonical, manifest.canonical_bytes());

  ObjectProtector protector;
  if (canonical.size() <= kMaxObjectPlaintext) {
    const ContentId id = keyed_content_id(keys, ContentIdLabel::Manifest, canonical.span());
    VQX_TRY(ProtectedObject whole, protector.protect_object(keys, ObjectKind::Manifest, id, canonical.span(),
                                                           kStandardCompressionPolicy));
    if (encoded_length(whole) <= largest_encoded_object) return ProtectedManifestSet{std::move(whole), {}};
  }

  // A segment of S bytes protects to at most 72 + S + 16 bytes, so S = M - 88 always fits.
  constexpr std::uint64_t kObjectOverhead = kObjectHeaderSize + kObjectTagSize;
  if (largest_encoded_object <= kObjectOverhead) return object_error(ObjectError::TooLarge);
  const std::uint64_t segment_length = std::min(largest_encoded_object - kObjectOverhead, kMaxManifestSegmentLength);
  const std::uint64_t count = (canonical.size() + segment_length - 1) / segment_length;
  // More segments than an index may name could never make a valid index; refuse before protecting them.
  if (count > kMaxManifestSegments) return object_error(ObjectError::InvalidManifest);

  std::vector<ProtectedObject> segments;
  std::vector<ContentId> segment_ids;
  segments.reserve(count);
  segment_ids.reserve(count);
  for (std::uint64_t offset = 0; offset < canonical.size(); offset += segment_length) {
    const auto piece = canonical.span().subspan(offset, std::min<std::uint64_t>(segment_length, canonical.size() - offset));
    const ContentId id = keyed_content_id(keys, ContentIdLabel::Chunk, piece);
    VQX_TRY(ProtectedObject segment,
            protector.protect_object(keys, ObjectKind::Chunk, id, piece, kStandardCompressionPolicy));
    if (encoded_length(segment) > largest_encoded_object) return object_error(ObjectError::TooLarge);
    segment_ids.push_back(id);
    segments.push_back(std::move(segment));
  }

  VQX_TRY(const SnapshotManifestIndex index,
          SnapshotManifestIndex::create(manifest, canonical.span(), std::move(segment_ids)));
  VQX_TRY(ProtectedObject root, protect_manifest_index(keys, index));
  if (encoded_length(root) > largest_encoded_object) return object_error(ObjectError::TooLarge);
  return ProtectedManifestSet{std::move(root), std::move(segments)};
}

Result<ManifestRoot> open_manifest_root(const RepositoryKeys& keys, const ProtectedObject& root) {
  if (root.kind() != ObjectKind::Manifest) return object_error(ObjectError::InvalidEnvelope);
  VQX_TRY(const SecretBytes plaintext, open_object(keys, root));
  const ContentId id = root.content_id();
  const bool is_manifest = matches(keys, ContentIdLabel::Manifest, plaintext.span(), id);
  const bool is_index = matches(keys, ContentIdLabel::ManifestIndex, plaintext.span(), id);
  if (is_manifest == is_index) return object_error(ObjectError::Authentication);
  if (is_manifest) {
    VQX_TRY(SnapshotManifest manifest, SnapshotManifest::decode(plaintext.span()));
    return ManifestRoot(std::move(manifest));
  }
  VQX_TRY(SnapshotManifestIndex index, SnapshotManifestIndex::decode(plaintext.span()));
  return ManifestRoot(std::move(index));
}

Result<OpenedManifestSet> open_manifest_set(const RepositoryKeys& keys, const ProtectedObject& root,
                                            ManifestSegmentStore& segments) {
  VQX_TRY(ManifestRoot opened, open_manifest_root(keys, root));
  if (auto* manifest = std::get_if<SnapshotManifest>(&opened)) {
    return OpenedManifestSet{
        .manifest = std::move(*manifest), .root_ids = {root.content_id()}, .segment_ids = {}, .segmented = false};
  }
  const auto& index = std::get<SnapshotManifestIndex>(opened);

  // The index is authenticated and validated, so its length (at most 1 GiB) is the one the agent wrote.
  SecretBytes canonical(static_cast<std::size_t>(index.total_canonical_length));
  std::size_t filled = 0;
  ObjectProtector protector;
  for (const ContentId& segment_id : index.segment_ids) {
    if (segments.cancel_requested()) return AgentError::cancelled();
    const ObjectDescriptor* stored = segments.find(segment_id.to_hex());
    if (stored == nullptr) return AgentError::protocol(kManifestSegmentAbsent);
    if (stored->kind != object_kind_name(ObjectKind::Chunk)) return AgentError::protocol(kManifestSegmentWrongKind);
    VQX_TRY(const ProtectedObject segment, segments.read(*stored));
    if (segment.content_id() != segment_id) return object_error(ObjectError::InvalidManifest);
    VQX_TRY(const SecretBytes piece, protector.open_chunk(keys, segment));
    if (piece.size() > canonical.size() - filled) return object_error(ObjectError::InvalidManifest);
    if (!piece.empty()) std::memcpy(canonical.data() + filled, piece.data(), piece.size());
    filled += piece.size();
  }
  if (filled != canonical.size() || sha256_hex(canonical.span()) != index.canonical_sha256) {
    return object_error(ObjectError::InvalidManifest);
  }

  VQX_TRY(SnapshotManifest manifest, SnapshotManifest::decode(canonical.span()));
  if (manifest.snapshot_id != index.snapshot_id || manifest.source_id != index.source_id ||
      manifest.created_at != index.created_at || manifest.chunking_profile != index.chunking_profile ||
      manifest.entries.size() != index.total_entries) {
    return object_error(ObjectError::InvalidManifest);
  }
  return OpenedManifestSet{.manifest = std::move(manifest),
                           .root_ids = {root.content_id()},
                           .segment_ids = index.segment_ids,
                           .segmented = true};
}

}  // namespace vqx
