/*
 * Writes a snapshot manifest as canonical JSON and reads that text back. A single pair of
 * templates, write_manifest and write_entry, produces the text for any sink, so the collected
 * bytes, the streamed pieces, the length and the comparison in decode cannot drift apart. Each of
 * these outputs validates the manifest first. Decoding goes the other way: it parses in the same
 * member order, validates, then writes the result again and compares it with the input. Parse
 * errors are kept in the reader rather than returned, so the reading helpers must be followed by a
 * check of it.
 */
#include "remote_objects/snapshot_manifest.h"

#include <algorithm>
#include <array>
#include <limits>

#include "chunking/fastcdc_config.h"
#include "crypto/random.h"
#include "os/utc_time.h"
#include "remote_objects/canonical_json.h"
#include "text/hex.h"

namespace vqx {
namespace {

using namespace canonical_json;

AgentError invalid() { return AgentError::object(ObjectError::InvalidManifest); }

// The member order is part of the format: read_entry expects the same one, and a change here
// changes the bytes of every manifest that has entries. The true argument marks the first member
// of an object, which takes no comma before it.
template <typename Sink>
void write_entry(Sink& sink, const ManifestEntry& entry) {
  sink.put('{');
  write_key(sink, "relativePath", true);
  write_string(sink, entry.relative_path);
  write_key(sink, "kind");
  write_string(sink, manifest_entry_kind_name(entry.kind));
  write_key(sink, "plaintextLength");
  write_unsigned(sink, entry.plaintext_length);
  write_key(sink, "modifiedUnixNanos");
  write_unsigned(sink, entry.modified_unix_nanos);
  write_key(sink, "unixMode");
  // A missing mode is written as null instead of being left out, so the set of members stays fixed
  // and a mode of 0 remains distinct from no mode.
  if (entry.unix_mode) {
    write_unsigned(sink, *entry.unix_mode);
  } else {
    sink.put("null");
  }
  write_key(sink, "chunks");
  sink.put('[');
  for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
    if (i > 0) sink.put(',');
    sink.put('{');
    write_key(sink, "contentId", true);
    write_content_id(sink, entry.chunks[i].content_id);
    write_key(sink, "plaintextLength");
    write_unsigned(sink, entry.chunks[i].plaintext_length);
    sink.put('}');
  }
  sink.put(']');
  sink.put('}');
}

// The opening brace and the members before the entries come from write_identity_members, so the
// last brace put here closes one that was opened there.
template <typename Sink>
void write_manifest(Sink& sink, const SnapshotManifest& manifest) {
  write_identity_members(sink, manifest);
  write_key(sink, "entries");
  sink.put('[');
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    if (i > 0) sink.put(',');
    write_entry(sink, manifest.entries[i]);
  }
  sink.put(']');
  sink.put('}');
}

// Reads into 64 bits before narrowing, so 4294967296 fails the reader instead of wrapping to 0. In
// that case `out` keeps its old value.
void read_u32(Reader& reader, std::uint32_t& out) {
  std::uint64_t value = 0;
  reader.unsigned_number(value);
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    reader.fail();
    return;
  }
  out = static_cast<std::uint32_t>(value);
}

// May return with the entry half filled, so the caller must check reader.ok() before using it.
void read_entry(Reader& reader, ManifestEntry& entry) {
  reader.literal("{");
  reader.key("relativePath", true);
  reader.string(entry.relative_path);
  reader.key("kind");
  std::string kind;
  reader.string(kind);
  if (kind == manifest_entry_kind_name(ManifestEntryKind::File)) {
    entry.kind = ManifestEntryKind::File;
  } else if (kind == manifest_entry_kind_name(ManifestEntryKind::Directory)) {
    entry.kind = ManifestEntryKind::Directory;
  } else {
    reader.fail();
  }
  reader.key("plaintextLength");
  reader.unsigned_number(entry.plaintext_length);
  reader.key("modifiedUnixNanos");
  reader.unsigned_number(entry.modified_unix_nanos);
  reader.key("unixMode");
  // A number cannot start with "n", so this one character decides between null and a mode; the
  // rest of the word is then required.
  if (reader.consume('n')) {
    reader.literal("ull");
    entry.unix_mode.reset();
  } else {
    std::uint32_t mode = 0;
    read_u32(reader, mode);
    entry.unix_mode = mode;
  }
  reader.key("chunks");
  reader.literal("[");
  // The empty list is handled before the loop, so each comma must be followed by another chunk and
  // a trailing comma fails.
  if (!reader.consume(']')) {
    do {
      ManifestChunk chunk;
      reader.literal("{");
      reader.key("contentId", true);
      reader.content_id(chunk.content_id);
      reader.key("plaintextLength");
      read_u32(reader, chunk.plaintext_length);
      reader.literal("}");
      // Leaves before a chunk that failed to parse is stored.
      if (!reader.ok()) return;
      entry.chunks.push_back(chunk);
    } while (reader.consume(','));
    reader.literal("]");
  }
  reader.literal("}");
}

// Spelled-out ASCII ranges keep the result independent of the locale, which isalnum would not.
bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':';
}

}  // namespace

// all_of is true for an empty range, so the empty identifier needs its own test.
bool valid_manifest_identifier(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), identifier_char);
}

// The length is tested first, so longer text never reaches the parser.
bool valid_manifest_timestamp(std::string_view text) {
  return text.size() <= 64 && parse_rfc3339(text).has_value();
}

Result<SnapshotManifest> SnapshotManifest::create(std::string snapshot_id, std::string source_id,
                                                  std::string created_at, std::vector<ManifestEntry> entries) {
  // std::string compares as unsigned bytes, so this is the bytewise order (a prefix first).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return a.relative_path < b.relative_path; });
  SnapshotManifest manifest{
      .schema = std::string(kSnapshotManifestSchema),
      .snapshot_id = std::move(snapshot_id),
      .source_id = std::move(source_id),
      .created_at = std::move(created_at),
      .chunking_profile = std::string(kChunkingProfileId),
      .entries = std::move(entries),
  };
  // After the sort only equal paths can still break the strict order: "b", "a", "a" becomes "a",
  // "a", "b" and is refused at the second entry.
  VQX_RETURN_IF_ERROR(manifest.validate());
  return manifest;
}

// The result satisfies valid_manifest_identifier, so it can be passed to create as it is.
Result<std::string> SnapshotManifest::generate_snapshot_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill_secure_random(bytes)) return AgentError::object(ObjectError::RandomUnavailable);
  return hex_encode(bytes);
}

Result<void> SnapshotManifest::validate() const {
  if (schema != kSnapshotManifestSchema || chunking_profile != kChunkingProfileId) return invalid();
  if (!valid_manifest_identifier(snapshot_id) || !valid_manifest_identifier(source_id)) return invalid();
  if (!valid_manifest_timestamp(created_at)) return invalid();
  if (entries.size() > kMaxManifestEntries) return invalid();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    VQX_RETURN_IF_ERROR(entries[i].validate());
    // Comparing neighbours is enough for the whole list because the order is transitive, and the
    // strict comparison refuses duplicates as well as misplaced paths.
    if (i > 0 && !(entries[i - 1].relative_path < entries[i].relative_path)) return invalid();
  }
  return ok();
}

Result<SecretBytes> SnapshotManifest::canonical_bytes() const {
  VQX_RETURN_IF_ERROR(validate());
  return serialize([this](auto& sink) { write_manifest(sink, *this); });
}

// With a piece length of 4, ten canonical bytes arrive as 4, 4 and 2. write_manifest returns
// nothing, so a failure of `consume` reaches the caller only through the result of finish().
Result<void> SnapshotManifest::stream_canonical(
    std::size_t piece_length, const std::function<Result<void>(std::span<const std::uint8_t>)>& consume) const {
  if (piece_length == 0) return invalid();
  VQX_RETURN_IF_ERROR(validate());
  PieceSink sink(piece_length, consume);
  write_manifest(sink, *this);
  return sink.finish();
}

Result<std::uint64_t> SnapshotManifest::canonical_length() const {
  VQX_RETURN_IF_ERROR(validate());
  LengthSink length;
  write_manifest(length, *this);
  return length.length();
}

Result<SnapshotManifest> SnapshotManifest::decode(std::span<const std::uint8_t> canonical) {
  Reader reader(canonical);
  SnapshotManifest manifest;
  reader.literal("{");
  reader.key("schema", true);
  reader.string(manifest.schema);
  reader.key("snapshotId");
  reader.string(manifest.snapshot_id);
  reader.key("sourceId");
  reader.string(manifest.source_id);
  reader.key("createdAt");
  reader.string(manifest.created_at);
  reader.key("chunkingProfile");
  reader.string(manifest.chunking_profile);
  reader.key("entries");
  reader.literal("[");
  if (!reader.consume(']')) {
    do {
      // Tested before the next entry is parsed, so entry 1,000,001 ends decoding without being
      // read.
      if (manifest.entries.size() >= kMaxManifestEntries) return invalid();
      ManifestEntry entry;
      read_entry(reader, entry);
      if (!reader.ok()) return invalid();
      manifest.entries.push_back(std::move(entry));
    } while (reader.consume(','));
    reader.literal("]");
  }
  reader.literal("}");
  // Refuses input that goes on after the closing brace.
  if (!reader.at_end()) return invalid();

  VQX_RETURN_IF_ERROR(manifest.validate());
  // Catches a different spelling of the same values that parsing let through. Comparing while
  // writing needs no second copy of the text.
  CompareSink same(canonical);
  write_manifest(same, manifest);
  if (!same.matches()) return invalid();
  return manifest;
}

}  // namespace vqx
