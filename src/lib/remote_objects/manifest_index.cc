/*
 * Creates, validates, writes and reads the canonical JSON of a manifest index. write_index fixes
 * the order of the members for output; canonical_bytes() runs it to make the text, while decode()
 * parses in the same order and then runs it again to compare against the input. Both directions
 * pass through validate(), so an index outside the limits is neither written nor accepted.
 */
#include "remote_objects/manifest_index.h"

#include <algorithm>

#include "chunking/fastcdc_config.h"
#include "crypto/sha256.h"
#include "remote_objects/canonical_json.h"

namespace vqx {
namespace {

using namespace canonical_json;

AgentError invalid() { return AgentError::object(ObjectError::InvalidManifest); }

// Refuses upper case, unlike is_content_id: this digest is kept as text and later compared as
// text, so it may have only one spelling.
bool lower_hex_sha256(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Must emit the same bytes on each run over an unchanged index, because serialize() measures with
// one run and writes with another. A new member has to be added here and in decode() at the same
// position.
template <typename Sink>
void write_index(Sink& sink, const SnapshotManifestIndex& index) {
  write_identity_members(sink, index);
  write_key(sink, "totalEntries");
  write_unsigned(sink, index.total_entries);
  write_key(sink, "totalCanonicalLength");
  write_unsigned(sink, index.total_canonical_length);
  write_key(sink, "canonicalSha256");
  write_string(sink, index.canonical_sha256);
  write_key(sink, "segmentIds");
  sink.put('[');
  for (std::size_t i = 0; i < index.segment_ids.size(); ++i) {
    if (i > 0) sink.put(',');
    write_content_id(sink, index.segment_ids[i]);
  }
  sink.put(']');
  sink.put('}');
}

}  // namespace

Result<SnapshotManifestIndex> SnapshotManifestIndex::create(const SnapshotManifest& manifest,
                                                            std::span<const std::uint8_t> canonical,
                                                            std::vector<ContentId> segment_ids) {
  // Only length and digest come from the bytes; identity and entry count come from the manifest,
  // so the two arguments must belong together.
  return create(manifest, canonical.size(), sha256_hex(canonical), std::move(segment_ids));
}

Result<SnapshotManifestIndex> SnapshotManifestIndex::create(const SnapshotManifest& manifest,
                                                            std::uint64_t canonical_length,
                                                            std::string canonical_sha256,
                                                            std::vector<ContentId> segment_ids) {
  SnapshotManifestIndex index{
      .schema = std::string(kSnapshotManifestIndexSchema),
      .snapshot_id = manifest.snapshot_id,
      .source_id = manifest.source_id,
      .created_at = manifest.created_at,
      .chunking_profile = manifest.chunking_profile,
      .total_entries = manifest.entries.size(),
      .total_canonical_length = canonical_length,
      .canonical_sha256 = std::move(canonical_sha256),
      .segment_ids = std::move(segment_ids),
  };
  VQX_RETURN_IF_ERROR(index.validate());
  return index;
}

Result<void> SnapshotManifestIndex::validate() const {
  if (schema != kSnapshotManifestIndexSchema || chunking_profile != kChunkingProfileId) return invalid();
  if (!valid_manifest_identifier(snapshot_id) || !valid_manifest_identifier(source_id)) return invalid();
  if (!valid_manifest_timestamp(created_at)) return invalid();
  if (segment_ids.empty() || segment_ids.size() > kMaxManifestSegments) return invalid();
  if (total_entries > kMaxManifestEntries) return invalid();
  if (total_canonical_length == 0 || total_canonical_length > kMaxManifestCanonicalLength) return invalid();
  if (!lower_hex_sha256(canonical_sha256)) return invalid();
  return ok();
}

Result<SecretBytes> SnapshotManifestIndex::canonical_bytes() const {
  VQX_RETURN_IF_ERROR(validate());
  return serialize([this](auto& sink) { write_index(sink, *this); });
}

Result<SnapshotManifestIndex> SnapshotManifestIndex::decode(std::span<const std::uint8_t> canonical) {
  Reader reader(canonical);
  SnapshotManifestIndex index;
  // Failures are sticky, so these calls need no checks in between; at_end() later reports a
  // failure in any of them as well as trailing bytes.
  reader.literal("{");
  reader.key("schema", true);
  reader.string(index.schema);
  reader.key("snapshotId");
  reader.string(index.snapshot_id);
  reader.key("sourceId");
  reader.string(index.source_id);
  reader.key("createdAt");
  reader.string(index.created_at);
  reader.key("chunkingProfile");
  reader.string(index.chunking_profile);
  reader.key("totalEntries");
  reader.unsigned_number(index.total_entries);
  reader.key("totalCanonicalLength");
  reader.unsigned_number(index.total_canonical_length);
  reader.key("canonicalSha256");
  reader.string(index.canonical_sha256);
  reader.key("segmentIds");
  reader.literal("[");
  // An empty list passes the parser here and is refused by validate().
  if (!reader.consume(']')) {
    do {
      // Tested before the next id is parsed, so the list cannot grow past 1,000,000 ids whatever
      // the length of the input.
      if (index.segment_ids.size() >= kMaxManifestSegments) return invalid();
      ContentId id;
      reader.content_id(id);
      // Checked on each round so that an id that failed to parse is not stored.
      if (!reader.ok()) return invalid();
      index.segment_ids.push_back(id);
    } while (reader.consume(','));
    reader.literal("]");
  }
  reader.literal("}");
  if (!reader.at_end()) return invalid();

  VQX_RETURN_IF_ERROR(index.validate());
  // The decoded index must re-encode to exactly the input. Identifiers are computed over these
  // bytes, so one index may not have two accepted texts.
  CompareSink same(canonical);
  write_index(same, index);
  if (!same.matches()) return invalid();
  return index;
}

}  // namespace vqx
