/*
 * Turns a snapshot manifest into encrypted objects under a single root, and such a root back into
 * the manifest. Protection first measures the manifest and estimates whether one object can hold
 * it; if not, the canonical bytes go piece by piece through SegmentProtector, which passes each
 * segment to the sink and gathers the ids, length and digest for the index. The root comes last,
 * after the sink has accepted the segments it names. Opening runs the other way: the root's keyed
 * id tells manifest from index, then the segments are read in index order, joined, and checked
 * against the index before decoding.
 */
#include "remote_objects/manifest_set.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "crypto/constant_time.h"
#include "crypto/sha256.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/object_protector.h"
#include "text/hex.h"

namespace vqx {
namespace {

AgentError object_error(ObjectError code) { return AgentError::object(code); }

std::uint64_t encoded_length(const ProtectedObject& object) { return object.encoded_length(); }

// What an object stored uncompressed adds to its plaintext; the size checks below use it to
// convert between plaintext and encoded lengths.
constexpr std::uint64_t kObjectOverhead = kObjectHeaderSize + kObjectTagSize;

// Protects consecutive pieces of a manifest's canonical bytes as chunk
// objects and hands each on at once, keeping only what the index needs.
class SegmentProtector {
 public:
  SegmentProtector(const RepositoryKeys& keys, std::uint64_t largest_encoded_object, const ManifestSegmentSink& sink)
      : keys_(keys), largest_(largest_encoded_object), sink_(sink) {}

  Result<void> add(std::span<const std::uint8_t> piece) {
    const ContentId id = keyed_content_id(keys_, ContentIdLabel::Chunk, piece);
    VQX_TRY(ProtectedObject segment,
            protector_.protect_object(keys_, ObjectKind::Chunk, id, piece, kStandardCompressionPolicy));
    // Checked before any state changes, so a refused segment is neither counted nor handed on.
    if (encoded_length(segment) > largest_) return object_error(ObjectError::TooLarge);
    // The digest runs over the plaintext pieces, not the encoded segments, because
    // open_manifest_set compares it with the SHA-256 of the joined plaintext.
    digest_.update(piece);
    length_ += piece.size();
    ids_.push_back(id);
    // The id is recorded before the sink runs. After a sink failure the state counts a segment
    // that was not accepted, so no index may be built from it.
    return sink_(std::move(segment));
  }
  std::uint64_t length() const { return length_; }
  // Finishes the digest, so call it once, after the last add().
  std::string canonical_sha256() { return hex_encode(digest_.finish()); }
  // Moves the ids out; like the digest, they can be taken only once.
  std::vector<ContentId> take_ids() { return std::move(ids_); }

 private:
  // Keys and sink are held by reference and must outlive this object.
  const RepositoryKeys& keys_;
  std::uint64_t largest_;
  const ManifestSegmentSink& sink_;
  // Kept across segments so that its zstd context, created on first use, is reused.
  ObjectProtector protector_;
  Sha256 digest_;
  std::uint64_t length_ = 0;
  std::vector<ContentId> ids_;
};

// zstd output of streamed input, counted and dropped.
class CompressedLength {
 public:
  // A constructor cannot return a Result, so a failed creation or a refused level leaves the
  // context null, and add() reports that as Compression.
  explicit CompressedLength(int level) : context_(ZSTD_createCCtx(), ZSTD_freeCCtx) {
    if (context_ && ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level))) {
      context_.reset();
    }
  }
  Result<void> add(std::span<const std::uint8_t> data, ZSTD_EndDirective mode) {
    if (!context_) return object_error(ObjectError::Compression);
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    for (;;) {
      // The same buffer is offered afresh each round, so out.pos counts this round's output alone.
      ZSTD_outBuffer out{output_.data(), output_.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(remaining)) return object_error(ObjectError::Compression);
      length_ += out.pos;
      // While continuing, a call is done once its input is consumed, though zstd may still hold
      // some of it back. At the end, zero remaining means the frame is fully flushed, so length()
      // is complete only after a ZSTD_e_end call.
      const bool done = mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
      if (done) return ok();
    }
  }
  std::uint64_t length() const { return length_; }

 private:
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context_;
  std::array<std::uint8_t, 1 << 16> output_{};
  std::uint64_t length_ = 0;
};

// False only when the protected manifest certainly exceeds the largest object.
// A manifest that fits even uncompressed is tried at once. A longer one is
// built whole (which costs about twice its length) only when compression may
// bring it under the limit: the estimate streams the canonical bytes through
// the same compression level and keeps a wide margin, so a manifest the
// one-shot compression could fit is always tried whole.
Result<bool> may_fit_one_object(const SnapshotManifest& manifest, std::uint64_t length, std::uint64_t largest) {
  // Compression cannot help here, because the object limit applies to the plaintext. It also keeps
  // the sum on the next line far from overflow.
  if (length > kMaxObjectPlaintext) return false;
  if (length + kObjectOverhead <= largest) return true;
  // Allocated on the heap because the object contains a 64 KiB output array.
  auto estimate = std::make_unique<CompressedLength>(kStandardCompressionPolicy.zstd_level);
  VQX_RETURN_IF_ERROR(manifest.stream_canonical(kMaxManifestSegmentLength, [&](std::span<const std::uint8_t> piece) {
    return estimate->add(piece, ZSTD_e_continue);
  }));
  // Without this empty final call the count would miss whatever zstd still buffers.
  VQX_RETURN_IF_ERROR(estimate->add({}, ZSTD_e_end));
  // For a largest object of 4,198,400 bytes the bar is 5,248,000. An estimate between the two is
  // still tried whole, and the real encoded length decides afterwards.
  return estimate->length() + kObjectOverhead <= largest + largest / 4;
}

bool matches(const RepositoryKeys& keys, ContentIdLabel label, std::span<const std::uint8_t> data,
             const ContentId& expected) {
  return constant_time_equal(keyed_content_id(keys, label, data).bytes, expected.bytes);
}

}  // namespace

Result<ProtectedObject> protect_manifest(const RepositoryKeys& keys, const SnapshotManifest& manifest) {
  VQX_TRY(const SecretBytes canonical, manifest.canonical_bytes());
  // Refused before hashing and encrypting; protection enforces the same limit itself.
  if (canonical.size() > kMaxObjectPlaintext) return object_error(ObjectError::TooLarge);
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Manifest, canonical.span());
  return protect_object(keys, ObjectKind::Manifest, id, canonical.span(), kStandardCompressionPolicy);
}

Result<ProtectedObject> protect_manifest_index(const RepositoryKeys& keys, const SnapshotManifestIndex& index) {
  VQX_TRY(const SecretBytes canonical, index.canonical_bytes());
  if (canonical.size() > kMaxObjectPlaintext) return object_error(ObjectError::TooLarge);
  // The index shares ObjectKind::Manifest with a whole manifest, so this label is what lets
  // open_manifest_root tell them apart.
  const ContentId id = keyed_content_id(keys, ContentIdLabel::ManifestIndex, canonical.span());
  return protect_object(keys, ObjectKind::Manifest, id, canonical.span(), kStandardCompressionPolicy);
}

Result<ProtectedObject> protect_manifest_set_streamed(const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                                      std::uint64_t largest_encoded_object,
                                                      const ManifestSegmentSink& on_segment) {
  // Measured first so that an oversized manifest is refused before its text is built.
  VQX_TRY(const std::uint64_t length, manifest.canonical_length());
  if (length > kMaxManifestCanonicalLength) return object_error(ObjectError::TooLarge);
  VQX_TRY(const bool may_fit_whole, may_fit_one_object(manifest, length, largest_encoded_object));

  // A manifest that may fit one object is built whole, and only cut into segments when it does not fit after all.
  std::optional<SecretBytes> canonical;
  if (may_fit_whole) {
    VQX_TRY(SecretBytes bytes, manifest.canonical_bytes());
    canonical = std::move(bytes);
    const ContentId id = keyed_content_id(keys, ContentIdLabel::Manifest, canonical->span());
    VQX_TRY(ProtectedObject whole,
            protect_object(keys, ObjectKind::Manifest, id, canonical->span(), kStandardCompressionPolicy));
    // Returns without ever calling the sink, which is how a caller sees that the set is not
    // segmented.
    if (encoded_length(whole) <= largest_encoded_object) return whole;
  }

  // A segment of S bytes protects to at most 72 + S + 16 bytes, so S = M - 88 always fits.
  if (largest_encoded_object <= kObjectOverhead) return object_error(ObjectError::TooLarge);
  // With a largest object of 4,198,400 bytes the room is 4,198,312, so the cap of 2,097,152
  // applies; with 1,000,000 the segments are 999,912 bytes.
  const std::uint64_t segment_length = std::min(largest_encoded_object - kObjectOverhead, kMaxManifestSegmentLength);
  // More segments than an index may name could never make a valid index; refuse before protecting them.
  if ((length + segment_length - 1) / segment_length > kMaxManifestSegments) {
    // The division rounds up: 5,000,000 bytes in segments of 2,097,152 make 3. As the length is at
    // most 1 GiB, only segments shorter than 1,074 bytes can reach this limit.
    return object_error(ObjectError::InvalidManifest);
  }
  SegmentProtector segments(keys, largest_encoded_object, on_segment);
  if (canonical) {
    for (std::uint64_t offset = 0; offset < canonical->size(); offset += segment_length) {
      VQX_RETURN_IF_ERROR(segments.add(
          canonical->span().subspan(offset, std::min<std::uint64_t>(segment_length, canonical->size() - offset))));
    }
    // Frees the whole text before the index is built and protected.
    canonical.reset();
  } else {
    VQX_RETURN_IF_ERROR(manifest.stream_canonical(
        segment_length, [&segments](std::span<const std::uint8_t> piece) { return segments.add(piece); }));
  }
  // The length was measured in a separate pass, and the index will pin it, so the bytes actually
  // protected must add up to it. On this or a later failure the sink already has the segments, but
  // no root names them.
  if (segments.length() != length) return object_error(ObjectError::ManifestSerialization);

  VQX_TRY(const SnapshotManifestIndex index,
          SnapshotManifestIndex::create(manifest, length, segments.canonical_sha256(), segments.take_ids()));
  VQX_TRY(ProtectedObject root, protect_manifest_index(keys, index));
  // The index grows with every segment id and is not itself segmented, so a small limit can fail
  // here.
  if (encoded_length(root) > largest_encoded_object) return object_error(ObjectError::TooLarge);
  return root;
}

Result<ProtectedManifestSet> protect_manifest_set(const RepositoryKeys& keys, const SnapshotManifest& manifest,
                                                  std::uint64_t largest_encoded_object) {
  std::vector<ProtectedObject> segments;
  VQX_TRY(ProtectedObject root,
          protect_manifest_set_streamed(keys, manifest, largest_encoded_object, [&segments](ProtectedObject segment) {
            // Keeps every segment in memory, unlike the streamed form; the vector stays empty when
            // the manifest fits whole.
            segments.push_back(std::move(segment));
            return ok();
          }));
  return ProtectedManifestSet{std::move(root), std::move(segments)};
}

Result<ManifestRoot> open_manifest_root(const RepositoryKeys& keys, const ProtectedObject& root) {
  if (root.kind() != ObjectKind::Manifest) return object_error(ObjectError::InvalidEnvelope);
  VQX_TRY(const SecretBytes plaintext, open_object(keys, root));
  const ContentId id = root.content_id();
  const bool is_manifest = matches(keys, ContentIdLabel::Manifest, plaintext.span(), id);
  const bool is_index = matches(keys, ContentIdLabel::ManifestIndex, plaintext.span(), id);
  // The header cannot say which sort of root this is, so the id must match under exactly one
  // label. No match means that the id does not belong to this plaintext.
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
  // A whole manifest returns here without touching the segment store.
  if (auto* manifest = std::get_if<SnapshotManifest>(&opened)) {
    return OpenedManifestSet{
        .manifest = std::move(*manifest), .root_ids = {root.content_id()}, .segment_ids = {}, .segmented = false};
  }
  const auto& index = std::get<SnapshotManifestIndex>(opened);

  // The index is authenticated and validated, so its length (at most 1 GiB) is the one the agent wrote.
  SecretBytes canonical(static_cast<std::size_t>(index.total_canonical_length));
  // Never exceeds canonical.size(), so the subtraction in the loop cannot wrap.
  std::size_t filled = 0;
  ObjectProtector protector;
  for (const ContentId& segment_id : index.segment_ids) {
    if (segments.cancel_requested()) return AgentError::cancelled();
    const ObjectDescriptor* stored = segments.find(segment_id.to_hex());
    if (stored == nullptr) return AgentError::protocol(kManifestSegmentAbsent);
    if (stored->kind != object_kind_name(ObjectKind::Chunk)) return AgentError::protocol(kManifestSegmentWrongKind);
    VQX_TRY(const ProtectedObject segment, segments.read(*stored));
    // open_chunk checks the plaintext only against the object's own id. This comparison ties that
    // id to the one the index names, so a different valid chunk is refused.
    if (segment.content_id() != segment_id) return object_error(ObjectError::InvalidManifest);
    VQX_TRY(const SecretBytes piece, protector.open_chunk(keys, segment));
    // Compares with the room left before copying: with 100 bytes in total and 80 filled, a piece
    // of 30 is refused.
    if (piece.size() > canonical.size() - filled) return object_error(ObjectError::InvalidManifest);
    // An empty piece may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!piece.empty()) std::memcpy(canonical.data() + filled, piece.data(), piece.size());
    filled += piece.size();
  }
  // Too few bytes would leave the end of the buffer unfilled, so the length is compared first and
  // the digest is computed only when it matches.
  if (filled != canonical.size() || sha256_hex(canonical.span()) != index.canonical_sha256) {
    return object_error(ObjectError::InvalidManifest);
  }

  VQX_TRY(SnapshotManifest manifest, SnapshotManifest::decode(canonical.span()));
  // The index repeats the manifest's identity and entry count; a root that describes a different
  // manifest than its segments hold is refused.
  if (manifest.snapshot_id != index.snapshot_id || manifest.source_id != index.source_id ||
      manifest.created_at != index.created_at || manifest.chunking_profile != index.chunking_profile ||
      manifest.entries.size() != index.total_entries) {
    return object_error(ObjectError::InvalidManifest);
  }
  // The index is a const reference into `opened`, so its segment ids are copied while the manifest
  // is moved.
  return OpenedManifestSet{.manifest = std::move(manifest),
                           .root_ids = {root.content_id()},
                           .segment_ids = index.segment_ids,
                           .segmented = true};
}

}  // namespace vqx
