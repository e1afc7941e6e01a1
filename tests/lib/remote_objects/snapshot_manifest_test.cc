/*
 * Checks the canonical JSON of snapshot manifests and of the index that describes a manifest cut
 * into segments. A manifest is built, validated and written to one exact byte sequence, from which
 * its keyed id is computed; decoding accepts that sequence and refuses other spellings of the same
 * data. Most refusal tests start from a stored valid text or object, change one detail and expect
 * the same InvalidManifest error. The string writer and reader beneath are tested directly as
 * well.
 */
#include "remote_objects/snapshot_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "manifest_fixtures.h"
#include "remote_objects/canonical_json.h"
#include "remote_objects/manifest_index.h"
#include "text/json_writer.h"

namespace vqx {
namespace {

using test::Bytes;
using test::text_of;

const AgentError kInvalidManifest = AgentError::object(ObjectError::InvalidManifest);

// Copies the bytes into a plain vector for comparison. The SecretBytes is kept in a variable
// because both iterators must point into the same live buffer until the copy is done.
Bytes canonical(const SnapshotManifest& manifest) {
  const SecretBytes bytes = manifest.canonical_bytes().value();
  return {bytes.span().begin(), bytes.span().end()};
}

// Replaces the first occurrence only. A pattern that is not found fails the test, since otherwise
// the unchanged, valid text would be used and the case would no longer test what it names.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

Result<SnapshotManifest> decode_text(const std::string& text) {
  return SnapshotManifest::decode(test::bytes_of(text));
}

TEST(SnapshotManifest, CanonicalBytesMatchTheKnownAnswer) {
  const SnapshotManifest manifest = test::vector_manifest();
  EXPECT_EQ(text_of(canonical(manifest)), text_of(test::format_file("manifest.canonical.json")));
  // The length is computed separately from the bytes, so it is compared with the stored file on
  // its own.
  EXPECT_EQ(manifest.canonical_length().value(), test::format_file("manifest.canonical.json").size());
  EXPECT_EQ(keyed_content_id(test::vector_keys(), ContentIdLabel::Manifest, canonical(manifest)).to_hex(),
            test::format_vectors().manifest_id);
}

// Streamed in pieces of any length, the canonical bytes are the same bytes,
// and every piece but the last is full.
TEST(SnapshotManifest, StreamedCanonicalBytesArriveInFullPieces) {
  const SnapshotManifest manifest = test::vector_manifest();
  const Bytes whole = canonical(manifest);
  // The sizes cover single bytes, pieces that need not divide the length, exactly one full piece,
  // and a piece larger than the whole, which must arrive once and short.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, whole.size(), whole.size() + 9}) {
    std::vector<std::size_t> lengths;
    Bytes streamed;
    ASSERT_TRUE(manifest
                    .stream_canonical(piece,
                                      [&](std::span<const std::uint8_t> bytes) {
                                        lengths.push_back(bytes.size());
                                        streamed.insert(streamed.end(), bytes.begin(), bytes.end());
                                        return ok();
                                      })
                    .has_value());
    EXPECT_EQ(streamed, whole) << piece;
    ASSERT_FALSE(lengths.empty());
    EXPECT_TRUE(std::all_of(lengths.begin(), lengths.end() - 1, [&](std::size_t n) { return n == piece; })) << piece;
    // Rounds the division up: 130 bytes in pieces of 64 give (130 + 63) / 64 = 3 calls, of 64, 64
    // and 2 bytes. An extra empty call at the end would break the count.
    EXPECT_EQ(lengths.size(), (whole.size() + piece - 1) / piece) << piece;
  }

  int calls = 0;
  // An error from the callback must end the streaming at once and come back unchanged, hence one
  // call only.
  const auto stopped = manifest.stream_canonical(16, [&](std::span<const std::uint8_t>) -> Result<void> {
    ++calls;
    return kInvalidManifest;
  });
  EXPECT_EQ(stopped.error(), kInvalidManifest);
  EXPECT_EQ(calls, 1);
  // A piece length of 0 could never make progress, so it is refused even though the callback would
  // accept anything.
  EXPECT_EQ(manifest.stream_canonical(0, [](std::span<const std::uint8_t>) { return ok(); }).error(), kInvalidManifest);
}

TEST(SnapshotManifest, KnownAnswerDecodesToTheSameManifest) {
  const auto decoded = SnapshotManifest::decode(test::format_file("manifest.canonical.json"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded.value(), test::vector_manifest());
}

TEST(SnapshotManifest, EmptyManifestIsSixKeysWithoutWhiteSpace) {
  const auto manifest = SnapshotManifest::create("s1", "src", "2026-01-05T10:20:30Z", {});
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(text_of(canonical(*manifest)),
            "{\"schema\":\"vqx.snapshot-manifest.v1\",\"snapshotId\":\"s1\",\"sourceId\":\"src\","
            "\"createdAt\":\"2026-01-05T10:20:30Z\",\"chunkingProfile\":\"fastcdc-v2020-vqx-1m-v1\",\"entries\":[]}");
  EXPECT_EQ(SnapshotManifest::decode(canonical(*manifest)).value(), *manifest);
}

// Order is by byte value: B is 0x42, a is 0x61, b is 0x62 and the accented letter starts with
// 0xC3. Bytes must compare as unsigned, or 0xC3 would count as negative and come first. A path
// sorts before any longer path that begins with it, so "a" precedes "a/c".
TEST(SnapshotManifest, CreateSortsEntriesBytewise) {
  std::vector<ManifestEntry> entries;
  for (const char* path : {"b", "a/c", "\xc3\xa9", "a", "B"}) entries.push_back(ManifestEntry::directory(path, 0, {}).value());
  const auto manifest = SnapshotManifest::create("s", "src", "2026-01-05T10:20:30Z", std::move(entries));
  ASSERT_TRUE(manifest.has_value());
  std::vector<std::string> order;
  for (const auto& e : manifest->entries) order.push_back(e.relative_path);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a/c", "b", "\xc3\xa9"}));
}

TEST(SnapshotManifest, DuplicatePathsAreRefused) {
  // The entries differ in their second argument, so the equal path alone makes them duplicates.
  std::vector<ManifestEntry> entries = {ManifestEntry::directory("same", 0, {}).value(),
                                        ManifestEntry::directory("same", 1, {}).value()};
  EXPECT_EQ(SnapshotManifest::create("s", "src", "2026-01-05T10:20:30Z", std::move(entries)).error(), kInvalidManifest);
}

TEST(SnapshotManifest, DecodedEntriesOutOfOrderOrDuplicatedAreRefused) {
  const std::string text = text_of(test::format_file("manifest.canonical.json"));
  // "docs" before "a/b c/.hidden": swap the first path with one that sorts after the second entry.
  EXPECT_EQ(decode_text(replaced(text, "\"a/b c/.hidden\"", "\"e\"")).error(), kInvalidManifest);
  // Here the first path equals the second, so paths must strictly increase. Decoding refuses a bad
  // order and does not sort as create does, because sorted entries would no longer match the bytes
  // that were read.
  EXPECT_EQ(decode_text(replaced(text, "\"a/b c/.hidden\"", "\"docs\"")).error(), kInvalidManifest);
}

TEST(SnapshotManifest, IdentityRules) {
  const auto make = [](std::string snapshot, std::string source, std::string created) {
    return SnapshotManifest::create(std::move(snapshot), std::move(source), std::move(created), {});
  };
  const std::string t = "2026-01-05T10:20:30Z";
  // An id has 1 to 128 characters; letters, digits and the punctuation shown here are accepted,
  // while a slash or a space is not.
  EXPECT_TRUE(make("a-Z.9_:", std::string(128, 'x'), t).has_value());
  EXPECT_TRUE(make("", "src", t).has_error());
  EXPECT_TRUE(make("s", std::string(129, 'x'), t).has_error());
  EXPECT_TRUE(make("s/1", "src", t).has_error());
  EXPECT_TRUE(make("s 1", "src", t).has_error());
  EXPECT_TRUE(make("s", "src", "2026-01-05 10:20:30Z").has_error());
  EXPECT_TRUE(make("s", "src", "2026-01-05T10:20:30").has_error());
  // 20 bytes up to the point, 60 digits and the Z make 81 bytes. The next line shows that a
  // fraction of nine digits and a numeric offset are fine.
  EXPECT_TRUE(make("s", "src", "2026-01-05T10:20:30." + std::string(60, '1') + "Z").has_error());  // over 64 bytes
  EXPECT_TRUE(make("s", "src", "2026-01-05T10:20:30.123456789-07:30").has_value());

  // The fields can be changed after create, so the checks must run again later: validate finds the
  // wrong schema, and canonical_bytes refuses the wrong profile instead of writing it.
  SnapshotManifest wrong_schema = make("s", "src", t).value();
  wrong_schema.schema = "vqx.snapshot-manifest.v2";
  EXPECT_TRUE(wrong_schema.validate().has_error());
  SnapshotManifest wrong_profile = make("s", "src", t).value();
  wrong_profile.chunking_profile = "fastcdc-v2020-vqx-2m-v1";
  EXPECT_TRUE(wrong_profile.canonical_bytes().has_error());
}

// One manifest must have one encoding, or equal data could get different ids. So JSON that an
// ordinary parser would accept, with spaces, other escapes or 5.0 for 5, is refused like broken
// text. The numbers 4294967296 and 18446744073709551616 are 2^32 and 2^64: cut to 32 or 64 bits
// they would become 0, so overflow has to be detected while reading.
TEST(SnapshotManifest, DecodingAcceptsOnlyTheCanonicalForm) {
  const std::string text = text_of(test::format_file("manifest.canonical.json"));
  ASSERT_TRUE(decode_text(text).has_value());
  const std::string chunk_id = "8a0d499b1188fc5765192eeb6c8926fc0069c353f4583f51e8116211f1c6db21";
  std::string upper_id = chunk_id;
  // toupper is undefined for negative char values, hence the cast to unsigned char. The digits of
  // the id stay as they are and only its letters change.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"extra key", replaced(text, "\"entries\":", "\"extra\":1,\"entries\":")},
      {"extra key in an entry", replaced(text, "\"kind\":\"directory\"", "\"kind\":\"directory\",\"x\":null")},
      {"white space after a colon", replaced(text, "\"schema\":", "\"schema\": ")},
      {"white space between members", replaced(text, ",\"snapshotId\"", ", \"snapshotId\"")},
      {"trailing newline", text + "\n"},
      {"trailing garbage", text + "{}"},
      {"missing key", replaced(text, "\"unixMode\":null,", "")},
      {"upper-case content id", replaced(text, chunk_id, upper_id)},
      {"escaped slash", replaced(text, "a/b c", "a\\/b c")},
      {"unicode escape of a quotation mark", replaced(text, "\\\"quoted\\\"", "\\u0022quoted\\u0022")},
      {"leading zero", replaced(text, "\"modifiedUnixNanos\":5", "\"modifiedUnixNanos\":05")},
      {"negative zero", replaced(text, "\"modifiedUnixNanos\":0", "\"modifiedUnixNanos\":-0")},
      {"fractional number", replaced(text, "\"modifiedUnixNanos\":5", "\"modifiedUnixNanos\":5.0")},
      {"exponent", replaced(text, "\"modifiedUnixNanos\":5", "\"modifiedUnixNanos\":5e0")},
      {"string number", replaced(text, "\"modifiedUnixNanos\":5", "\"modifiedUnixNanos\":\"5\"")},
      {"mode above 07777", replaced(text, "\"unixMode\":4095", "\"unixMode\":4096")},
      {"mode over 32 bits", replaced(text, "\"unixMode\":4095", "\"unixMode\":4294967296")},
      {"number over 64 bits", replaced(text, "\"modifiedUnixNanos\":5", "\"modifiedUnixNanos\":18446744073709551616")},
      {"unknown kind", replaced(text, "\"kind\":\"directory\"", "\"kind\":\"link\"")},
      {"wrong schema", replaced(text, "vqx.snapshot-manifest.v1", "vqx.snapshot-manifest.v2")},
      {"wrong profile", replaced(text, "fastcdc-v2020-vqx-1m-v1", "fastcdc-v2020-vqx-1m-v2")},
      {"chunks null", replaced(text, "\"chunks\":[]}]", "\"chunks\":null}]")},
      {"raw tab in a path", replaced(text, "a/b c", "a/b\tc")},
      {"escaped tab in a path", replaced(text, "a/b c", "a/b\\tc")},
      {"invalid UTF-8", replaced(text, "na\xc3\xafve", "na\xc3ve")},
      {"truncated", text.substr(0, text.size() - 1)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // The case names are printed on failure because the texts differ in so little that the error
    // alone would not tell them apart.
    const auto result = decode_text(c.text);
    ASSERT_TRUE(result.has_error()) << c.name;
    EXPECT_EQ(result.error(), kInvalidManifest) << c.name;
  }
}

TEST(SnapshotManifest, ReorderedKeysAreRefused) {
  const std::string text = text_of(test::format_file("manifest.canonical.json"));
  const std::string snapshot = "\"snapshotId\":\"0123456789abcdef0123456789abcdef\",";
  // Takes the snapshotId member out and puts it back just before createdAt, after sourceId. No
  // member is lost or doubled, so the order is the only thing to object to.
  const std::string swapped = replaced(replaced(text, snapshot, ""), "\"createdAt\"", snapshot + "\"createdAt\"");
  ASSERT_NE(swapped, text);
  EXPECT_EQ(decode_text(swapped).error(), kInvalidManifest);
}

// 32 hex digits carry 16 bytes. Two ids made in a row must differ, as they would not if the value
// were constant.
TEST(SnapshotManifest, GeneratedSnapshotIdsAre32LowerCaseHexDigits) {
  const std::string a = SnapshotManifest::generate_snapshot_id().value();
  const std::string b = SnapshotManifest::generate_snapshot_id().value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_NE(a, b);
}

TEST(CanonicalJson, StringEscapesAgreeWithJsonWriter) {
  // Collects the ASCII characters including the control characters and DEL, then NUL, a two-byte
  // and a three-byte UTF-8 character and a slash.
  std::string every;
  for (int c = 1; c < 0x80; ++c) every.push_back(static_cast<char>(c));
  // NUL is added with an explicit length, because a string built from the bare literal would end
  // before it.
  every += std::string("\0", 1) + "\xc3\xaf\xe2\x82\xac/";
  std::string expected;
  append_json_string(expected, every);
  // Writing takes two passes: the first only counts, the second fills a buffer of exactly that
  // size. Both go through write_string, so the count cannot follow other escaping rules than the
  // bytes. complete() confirms that the buffer was neither too long nor too short.
  canonical_json::LengthSink length;
  canonical_json::write_string(length, every);
  Bytes out(length.length());
  canonical_json::BufferSink sink(out);
  canonical_json::write_string(sink, every);
  EXPECT_TRUE(sink.complete());
  EXPECT_EQ(text_of(out), expected);

  std::string read_back;
  // Reading back must consume the whole text, closing quotation mark included, and restore the
  // original bytes, NUL among them.
  canonical_json::Reader reader(out);
  reader.string(read_back);
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(read_back, every);
}

// ---------------------------------------------------------------- index

std::vector<ContentId> segment_ids_of(const Bytes& bytes, std::size_t length) {
  const RepositoryKeys keys = test::vector_keys();
  std::vector<ContentId> ids;
  for (std::size_t at = 0; at < bytes.size(); at += length) {
    ids.push_back(keyed_content_id(keys, ContentIdLabel::Chunk,
                                   std::span(bytes).subspan(at, std::min(length, bytes.size() - at))));
  }
  return ids;
}

TEST(SnapshotManifestIndex, CanonicalBytesMatchTheKnownAnswer) {
  const SnapshotManifest manifest = test::vector_manifest();
  const Bytes bytes = canonical(manifest);
  // The ids depend on where the bytes are cut, so the segment length must come from the vectors
  // for the index to match the stored file.
  const auto index = SnapshotManifestIndex::create(
      manifest, bytes, segment_ids_of(bytes, test::format_vectors().index_segment_length));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->total_entries, 3u);
  EXPECT_EQ(index->total_canonical_length, bytes.size());
  const SecretBytes index_bytes = index->canonical_bytes().value();
  EXPECT_EQ(text_of(index_bytes.span()), text_of(test::format_file("manifest-index.canonical.json")));
  // The index id uses a label of its own, distinct from those for chunks and manifests.
  EXPECT_EQ(keyed_content_id(test::vector_keys(), ContentIdLabel::ManifestIndex, index_bytes.span()).to_hex(),
            test::format_vectors().index_id);
  EXPECT_EQ(SnapshotManifestIndex::decode(index_bytes.span()).value(), index.value());
}

TEST(SnapshotManifestIndex, ValidationRules) {
  const SnapshotManifest manifest = test::vector_manifest();
  const Bytes bytes = canonical(manifest);
  const SnapshotManifestIndex good = SnapshotManifestIndex::create(manifest, bytes, segment_ids_of(bytes, 256)).value();
  // Each case changes one field of a fresh copy of a valid index. The schema case uses the
  // manifest's own schema name, which must not pass for an index.
  const struct {
    const char* name;
    std::function<void(SnapshotManifestIndex&)> change;
  } cases[] = {
      {"no segments", [](auto& i) { i.segment_ids.clear(); }},
      {"zero length", [](auto& i) { i.total_canonical_length = 0; }},
      {"over 1 GiB", [](auto& i) { i.total_canonical_length = kMaxManifestCanonicalLength + 1; }},
      {"too many entries", [](auto& i) { i.total_entries = kMaxManifestEntries + 1; }},
      {"upper-case digest", [](auto& i) { i.canonical_sha256[0] = 'B'; }},
      {"short digest", [](auto& i) { i.canonical_sha256.pop_back(); }},
      {"schema", [](auto& i) { i.schema = kSnapshotManifestSchema; }},
      {"profile", [](auto& i) { i.chunking_profile = "x"; }},
      {"snapshot id", [](auto& i) { i.snapshot_id = ""; }},
      {"created at", [](auto& i) { i.created_at = "yesterday"; }},
  };
  for (const auto& c : cases) {
    SnapshotManifestIndex index = good;
    c.change(index);
    EXPECT_EQ(index.validate().error(), kInvalidManifest) << c.name;
    // Writing validates too, so an index that fails the check can never be turned into bytes.
    EXPECT_TRUE(index.canonical_bytes().has_error()) << c.name;
  }
  // Both maximums are inclusive and may be reached together. The segment ids are still those of
  // the small manifest, so validation does not relate their number to the total length.
  SnapshotManifestIndex limits = good;
  limits.total_canonical_length = kMaxManifestCanonicalLength;
  limits.total_entries = kMaxManifestEntries;
  EXPECT_TRUE(limits.validate().has_value());
}

TEST(SnapshotManifestIndex, DecodingAcceptsOnlyTheCanonicalForm) {
  const std::string text = text_of(test::format_file("manifest-index.canonical.json"));
  ASSERT_TRUE(SnapshotManifestIndex::decode(test::bytes_of(text)).has_value());
  // These changes keep the meaning or drop a member: a leading zero, a space inside or after the
  // text, upper-case digits in the first segment id, and a missing count.
  for (const std::string& changed : {replaced(text, "\"totalEntries\":3", "\"totalEntries\":03"),
                                     replaced(text, "\"segmentIds\":[", "\"segmentIds\": ["), text + " ",
                                     replaced(text, "\"segmentIds\":[\"72f7", "\"segmentIds\":[\"72F7"),
                                     replaced(text, "\"totalEntries\":3,", "")}) {
    EXPECT_EQ(SnapshotManifestIndex::decode(test::bytes_of(changed)).error(), kInvalidManifest) << changed;
  }
  // A manifest is not an index, and an index is not a manifest.
  EXPECT_TRUE(SnapshotManifestIndex::decode(test::format_file("manifest.canonical.json")).has_error());
  // The text was shown above to be a valid index, so it is refused here for not being a manifest
  // and not for being malformed.
  EXPECT_TRUE(SnapshotManifest::decode(test::bytes_of(text)).has_error());
}

}  // namespace
}  // namespace vqx
