/*
 * Checks how a snapshot manifest is protected, either whole as one object or cut into segments
 * named by an index, and how it is opened again. Protecting yields a root and its segments; a
 * MemoryStore holds the segments and hands them back while open_manifest_set rebuilds the manifest
 * from the root. The first tests compare ids, sizes and cuts with values worked out from the
 * canonical bytes. The later ones alter the store, the index or the root and check which error
 * comes back.
 */
#include "remote_objects/manifest_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>

#include "crypto/sha256.h"
#include "manifest_fixtures.h"
#include "remote_objects/object_protector.h"
#include "text/hex.h"

namespace vqx {
namespace {

using test::Bytes;

AgentError object_error(ObjectError code) { return AgentError::object(code); }

// The stored objects of one prepared snapshot, in memory.
class MemoryStore : public ManifestSegmentStore {
 public:
  explicit MemoryStore(const ProtectedManifestSet& set) {
    for (const auto& segment : set.segments) add(segment);
  }
  void add(const ProtectedObject& object) {
    const std::string id = object.content_id().to_hex();
    descriptors[id] = descriptor(object);
    bytes[id] = object.encode();
  }

  bool cancel_requested() const override { return cancel; }
  // The pointer refers to the map's own entry and stays valid until that entry is erased. The
  // transparent std::less<> lets the string_view be looked up without building a string.
  const ObjectDescriptor* find(std::string_view content_id) const override {
    const auto it = descriptors.find(content_id);
    return it == descriptors.end() ? nullptr : &it->second;
  }
  // Decoding anew from the stored bytes lets a change made to them after construction reach the
  // code under test. An id missing from bytes makes at() throw, so add fills both maps.
  Result<ProtectedObject> read(const ObjectDescriptor& descriptor) override {
    if (read_error) return *read_error;
    return ProtectedObject::decode(bytes.at(descriptor.content_id));
  }

  std::map<std::string, ObjectDescriptor, std::less<>> descriptors;
  std::map<std::string, Bytes> bytes;
  bool cancel = false;
  std::optional<AgentError> read_error;
};

// Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
// value.
ProtectedManifestSet protect_set(const RepositoryKeys& keys, const SnapshotManifest& manifest, std::uint64_t limit) {
  auto set = protect_manifest_set(keys, manifest, limit);
  EXPECT_TRUE(set.has_value());
  return std::move(set).value();
}

// Copies the bytes out of their SecretBytes holder, so that tests can slice, hash and compare them
// freely.
Bytes canonical(const SnapshotManifest& manifest) {
  const SecretBytes bytes = manifest.canonical_bytes().value();
  return {bytes.span().begin(), bytes.span().end()};
}

TEST(ManifestSet, ManifestObjectWithFixedNonceMatchesTheKnownAnswer) {
  const auto& v = test::format_vectors();
  const RepositoryKeys keys = test::vector_keys();
  const Bytes bytes = canonical(test::vector_manifest());
  const ContentId id = keyed_content_id(keys, ContentIdLabel::Manifest, bytes);
  EXPECT_EQ(id.to_hex(), v.manifest_id);
  // The nonce goes into the encrypted object, so the output can be compared with a stored one only
  // if the nonce is fixed too. The vector's bytes are copied into the fixed-size type, which must
  // be large enough for them.
  const ObjectNonce nonce = [&] {
    ObjectNonce n{};
    std::copy(v.nonce.begin(), v.nonce.end(), n.begin());
    return n;
  }();
  const auto object = ObjectProtector().protect_object_with_nonce_for_testing(keys, ObjectKind::Manifest, id, bytes,
                                                                              kStandardCompressionPolicy, nonce);
  EXPECT_EQ(hex_encode(object->encoded()), hex_encode(v.manifest_object));

  // The other direction starts from the stored object and not from the one just made, so each half
  // is tested on its own.
  const auto root = open_manifest_root(keys, ProtectedObject::decode(v.manifest_object).value());
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(std::get<SnapshotManifest>(root.value()), test::vector_manifest());
}

TEST(ManifestSet, SmallManifestIsStoredWhole) {
  const RepositoryKeys keys = test::keys_of(9);
  const SnapshotManifest manifest = test::vector_manifest();
  const ProtectedManifestSet set = protect_set(keys, manifest, kLargestRelayObject);
  EXPECT_TRUE(set.segments.empty());
  EXPECT_EQ(set.root.kind(), ObjectKind::Manifest);
  // The id is keyed over the canonical text and not the encrypted bytes, so it can be predicted
  // without knowing the nonce.
  EXPECT_EQ(set.root.content_id(), keyed_content_id(keys, ContentIdLabel::Manifest, canonical(manifest)));

  MemoryStore store(set);
  const auto opened = open_manifest_set(keys, set.root, store);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->manifest, manifest);
  EXPECT_EQ(opened->root_ids, std::vector<ContentId>{set.root.content_id()});
  EXPECT_TRUE(opened->segment_ids.empty());
  EXPECT_FALSE(opened->segmented);
}

TEST(ManifestSet, ManifestOverASmallLimitIsSegmentedAndReopened) {
  const RepositoryKeys keys = test::keys_of(9);
  const SnapshotManifest manifest = test::random_manifest(200, 100, 1);
  const Bytes bytes = canonical(manifest);
  // A segment carries 88 bytes less than the limit, so 10,088 gives cuts of exactly 10,000 bytes.
  const std::uint64_t limit = 10'000 + 88;
  const ProtectedManifestSet set = protect_set(keys, manifest, limit);

  // Rounds up: 25,000 bytes would give 34,999 / 10,000 = 3 segments, the last one holding 5,000.
  ASSERT_EQ(set.segments.size(), (bytes.size() + 9'999) / 10'000);
  std::vector<ContentId> expected_ids;
  for (std::size_t i = 0; i < set.segments.size(); ++i) {
    // The last piece is whatever remains; the others are full.
    const auto piece = std::span(bytes).subspan(i * 10'000, std::min<std::size_t>(10'000, bytes.size() - i * 10'000));
    // Segments are stored as chunks, with ids under the chunk label, and only the root has the
    // manifest kind.
    EXPECT_EQ(set.segments[i].kind(), ObjectKind::Chunk);
    EXPECT_LE(set.segments[i].encoded_length(), limit);
    EXPECT_EQ(set.segments[i].content_id(), keyed_content_id(keys, ContentIdLabel::Chunk, piece));
    expected_ids.push_back(set.segments[i].content_id());
  }
  EXPECT_EQ(set.root.kind(), ObjectKind::Manifest);
  EXPECT_LE(set.root.encoded_length(), limit);

  const auto root = open_manifest_root(keys, set.root);
  ASSERT_TRUE(root.has_value());
  // std::get throws if the root opened as a whole manifest, so this line also checks that it is an
  // index.
  const auto& index = std::get<SnapshotManifestIndex>(root.value());
  EXPECT_EQ(index.segment_ids, expected_ids);
  EXPECT_EQ(index.total_canonical_length, bytes.size());
  // The length and SHA-256 in the index cover the whole text before cutting, which lets a reader
  // check the joined segments.
  EXPECT_EQ(index.canonical_sha256, sha256_hex(bytes));
  EXPECT_EQ(index.total_entries, 200u);

  MemoryStore store(set);
  const auto opened = open_manifest_set(keys, set.root, store);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->manifest, manifest);
  EXPECT_EQ(opened->segment_ids, expected_ids);
  EXPECT_EQ(opened->root_ids, std::vector<ContentId>{set.root.content_id()});
  EXPECT_TRUE(opened->segmented);
}

TEST(ManifestSet, ManifestWhoseProtectedFormExceedsTheRelayLimitIsCutInto2MiBSegments) {
  const RepositoryKeys keys = test::keys_of(9);
  // About 6 MiB of random path text: still over 4,198,400 bytes after compression.
  const SnapshotManifest manifest = test::random_manifest(1'500, 4'000, 2);
  // The relay limit would allow larger pieces, but a segment stops at 2 MiB, or 2,097,152 bytes.
  // The 6,000,000 bytes of path text alone need three: two full ones leave 1,805,696 bytes over.
  const std::size_t length = manifest.canonical_length().value();
  const ProtectedManifestSet set = protect_set(keys, manifest, kLargestRelayObject);
  ASSERT_EQ(set.segments.size(), (length + 2'097'151) / 2'097'152);
  ASSERT_GE(set.segments.size(), 3u);
  // Leaves out the last segment, which may be shorter and is checked after the loop.
  for (std::size_t i = 0; i + 1 < set.segments.size(); ++i) {
    EXPECT_EQ(set.segments[i].plaintext_length(), 2'097'152u);
    EXPECT_LE(set.segments[i].encoded_length(), kLargestRelayObject);
  }
  EXPECT_EQ(set.segments.back().plaintext_length(), length - (set.segments.size() - 1) * 2'097'152);

  MemoryStore store(set);
  const auto opened = open_manifest_set(keys, set.root, store);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->manifest, manifest);
  EXPECT_TRUE(opened->segmented);
}

TEST(ManifestSet, ThreeMiBManifestThatFitsOneObjectIsStoredWhole) {
  const RepositoryKeys keys = test::keys_of(9);
  const SnapshotManifest manifest = test::random_manifest(740, 4'000, 3);
  const std::size_t length = manifest.canonical_length().value();
  // Over 3,000,000 bytes is more than one 2 MiB segment. The manifest must stay whole all the
  // same, because what decides is whether its protected form fits the limit.
  ASSERT_GT(length, 3'000'000u);
  const ProtectedManifestSet set = protect_set(keys, manifest, kLargestRelayObject);
  EXPECT_TRUE(set.segments.empty());
  EXPECT_LE(set.root.encoded_length(), kLargestRelayObject);
  EXPECT_EQ(set.root.content_id(), keyed_content_id(keys, ContentIdLabel::Manifest, canonical(manifest)));
}

// Far over the largest object, a manifest is cut while its text is written:
// the segments reach the sink in order and are exactly the cuts of its bytes.
TEST(ManifestSet, StreamedSegmentsAreTheCutsOfTheCanonicalBytesInOrder) {
  const RepositoryKeys keys = test::keys_of(9);
  const SnapshotManifest manifest = test::random_manifest(200, 100, 1);
  const Bytes bytes = canonical(manifest);
  const std::uint64_t limit = 10'000 + 88;
  // Makes sure the text is long enough for at least three cuts: more than 20,176 bytes in pieces
  // of 10,000.
  ASSERT_GT(bytes.size(), 2 * limit);

  std::vector<ContentId> handed;
  // The sink receives each segment by value and owns it. Noting the ids as they arrive records the
  // order as well as the content.
  const auto root = protect_manifest_set_streamed(keys, manifest, limit, [&](ProtectedObject segment) {
    EXPECT_LE(segment.encoded_length(), limit);
    handed.push_back(segment.content_id());
    return ok();
  });
  ASSERT_TRUE(root.has_value()) << root.error().display();
  // The expected ids come straight from the canonical bytes, independently of how the writer
  // buffers its text.
  std::vector<ContentId> cuts;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 10'000) {
    const auto piece = std::span(bytes).subspan(offset, std::min<std::size_t>(10'000, bytes.size() - offset));
    cuts.push_back(keyed_content_id(keys, ContentIdLabel::Chunk, piece));
  }
  EXPECT_EQ(handed, cuts);
  const auto opened = open_manifest_root(keys, root.value());
  ASSERT_TRUE(opened.has_value());
  const auto& index = std::get<SnapshotManifestIndex>(opened.value());
  EXPECT_EQ(index.segment_ids, cuts);
  EXPECT_EQ(index.total_canonical_length, bytes.size());
  EXPECT_EQ(index.canonical_sha256, sha256_hex(bytes));
}

TEST(ManifestSet, ASegmentSinkFailureStopsTheSetAndIsPassedOn) {
  const RepositoryKeys keys = test::keys_of(9);
  const SnapshotManifest manifest = test::random_manifest(200, 100, 1);
  int calls = 0;
  // The lambda names its return type because its two return statements have different types. This
  // is the same manifest as in the test above, with at least three segments, so a writer that went
  // on after the failure would raise calls to 3.
  const auto root = protect_manifest_set_streamed(keys, manifest, 10'000 + 88, [&](ProtectedObject) -> Result<void> {
    if (++calls == 2) return AgentError::io(ENOSPC, {});
    return ok();
  });
  ASSERT_TRUE(root.has_error());
  EXPECT_EQ(root.error(), AgentError::io(ENOSPC, {}));
  EXPECT_EQ(calls, 2);
}

// Its length alone does not rule out one object: a manifest many times the
// largest object that compresses well enough is still stored whole.
TEST(ManifestSet, ACompressibleManifestFarOverTheLimitIsStillStoredWhole) {
  const RepositoryKeys keys = test::keys_of(9);
  std::vector<ManifestEntry> entries;
  // The names differ only in their digits and the other values repeat, which is what makes the
  // text compress so well.
  for (int i = 0; i < 3'000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "folder-%06d", i);
    entries.push_back(ManifestEntry::directory(name, 1'700'000'000'000'000'000, 0755).value());
  }
  const SnapshotManifest manifest =
      SnapshotManifest::create("snapshot-1", "source-1", "2026-01-05T10:20:30+00:00", std::move(entries)).value();
  const std::uint64_t limit = 40'000 + 88;
  // The text is more than 160,352 bytes, yet its protected form has to fit in 40,088.
  ASSERT_GT(manifest.canonical_length().value(), 4 * limit);

  const ProtectedManifestSet set = protect_set(keys, manifest, limit);
  EXPECT_TRUE(set.segments.empty());
  EXPECT_LE(set.root.encoded_length(), limit);
  EXPECT_EQ(set.root.content_id(), keyed_content_id(keys, ContentIdLabel::Manifest, canonical(manifest)));
}

TEST(ManifestSet, LimitsTooSmallForAnyObjectAreRefused) {
  const RepositoryKeys keys = test::keys_of(9);
  const SnapshotManifest manifest = test::vector_manifest();
  // A limit of 88 leaves no room for content. A limit of 0 lies below that, where an unsigned
  // subtraction would wrap to a huge size, and must give the same error.
  EXPECT_EQ(protect_manifest_set(keys, manifest, 88).error(), object_error(ObjectError::TooLarge));
  EXPECT_EQ(protect_manifest_set(keys, manifest, 0).error(), object_error(ObjectError::TooLarge));
  // Segments fit, but the index naming them does not.
  EXPECT_EQ(protect_manifest_set(keys, manifest, 300).error(), object_error(ObjectError::TooLarge));

  // Editing the struct directly gets round the checks in create. The repeated entry makes the
  // manifest invalid, and both protecting functions have to notice it themselves.
  SnapshotManifest invalid = manifest;
  invalid.entries.push_back(invalid.entries.front());
  EXPECT_EQ(protect_manifest_set(keys, invalid, kLargestRelayObject).error(), object_error(ObjectError::InvalidManifest));
  EXPECT_EQ(protect_manifest(keys, invalid).error(), object_error(ObjectError::InvalidManifest));
}

// ---------------------------------------------------------------- reopening failures

struct SegmentedFixture {
  RepositoryKeys keys = test::keys_of(9);
  SnapshotManifest manifest = test::random_manifest(60, 100, 4);
  ProtectedManifestSet set = protect_set(keys, manifest, 2'000 + 88);
};

TEST(ManifestSet, ReopeningReportsMissingWrongAndTamperedSegments) {
  SegmentedFixture f;
  ASSERT_GE(f.set.segments.size(), 3u);
  const std::string first = f.set.segments[0].content_id().to_hex();
  const std::string second = f.set.segments[1].content_id().to_hex();

  // Changes to descriptors show up before a segment is read, and changes to bytes after. In the
  // swapped case the object is authentic but belongs to another id, hence InvalidManifest; the
  // flipped bit breaks the object itself, hence Authentication.
  const struct {
    const char* name;
    std::function<void(MemoryStore&)> change;
    AgentError expected;
  } cases[] = {
      {"cancelled", [](MemoryStore& s) { s.cancel = true; }, AgentError::cancelled()},
      {"segment absent", [&](MemoryStore& s) { s.descriptors.erase(second); },
       AgentError::protocol(kManifestSegmentAbsent)},
      {"segment stored as a manifest", [&](MemoryStore& s) { s.descriptors[second].kind = "manifest"; },
       AgentError::protocol(kManifestSegmentWrongKind)},
      {"another segment under the id", [&](MemoryStore& s) { s.bytes[first] = s.bytes[second]; },
       object_error(ObjectError::InvalidManifest)},
      {"tampered segment", [&](MemoryStore& s) { s.bytes[second].back() ^= 1; },
       object_error(ObjectError::Authentication)},
      {"store failure", [](MemoryStore& s) { s.read_error = AgentError::protocol("store says no"); },
       AgentError::protocol("store says no")},
  };
  for (const auto& c : cases) {
    // A fresh store for each case keeps one change from leaking into the next.
    MemoryStore store(f.set);
    c.change(store);
    const auto opened = open_manifest_set(f.keys, f.set.root, store);
    ASSERT_TRUE(opened.has_error()) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name;
  }
}

// Protects `index` (changed from the real one) as the root of the fixture's segments.
Result<OpenedManifestSet> open_with_index(SegmentedFixture& f, const std::function<void(SnapshotManifestIndex&)>& change) {
  const Bytes bytes = canonical(f.manifest);
  std::vector<ContentId> ids;
  for (const auto& s : f.set.segments) ids.push_back(s.content_id());
  // Starts from a correct index for the real segments, so the one change made next is the sole
  // difference.
  SnapshotManifestIndex index = SnapshotManifestIndex::create(f.manifest, bytes, ids).value();
  change(index);
  // The changed index is protected with the right keys and is therefore authentic. What rejects it
  // has to be the comparison with the segments and the manifest.
  const ProtectedObject root = protect_manifest_index(f.keys, index).value();
  MemoryStore store(f.set);
  return open_manifest_set(f.keys, root, store);
}

TEST(ManifestSet, ReopeningChecksTheIndexAgainstTheReassembledManifest) {
  SegmentedFixture f;
  // The control case: with no change the set opens, so the failures below come from the changes
  // and not from the fixture.
  ASSERT_TRUE(open_with_index(f, [](SnapshotManifestIndex&) {}).has_value());
  // The other SHA-256 is a real digest of other text, so it fails by not matching and not by its
  // form. Swapping two segments leaves the total length as it was, and leaving one out makes the
  // text too short.
  const struct {
    const char* name;
    std::function<void(SnapshotManifestIndex&)> change;
  } cases[] = {
      {"right length, other SHA-256", [](auto& i) { i.canonical_sha256 = sha256_hex(std::string_view("other")); }},
      {"length one short", [](auto& i) { i.total_canonical_length -= 1; }},
      {"length one long", [](auto& i) { i.total_canonical_length += 1; }},
      {"other entry count", [](auto& i) { i.total_entries += 1; }},
      {"other snapshot id", [](auto& i) { i.snapshot_id = "another"; }},
      {"other source id", [](auto& i) { i.source_id = "another"; }},
      {"other creation time", [](auto& i) { i.created_at = "2026-02-03T04:05:07+00:00"; }},
      {"segments out of order", [](auto& i) { std::swap(i.segment_ids[0], i.segment_ids[1]); }},
      {"a segment left out", [](auto& i) { i.segment_ids.pop_back(); }},
  };
  for (const auto& c : cases) {
    const auto opened = open_with_index(f, c.change);
    ASSERT_TRUE(opened.has_error()) << c.name;
    EXPECT_EQ(opened.error(), object_error(ObjectError::InvalidManifest)) << c.name;
  }
}

TEST(ManifestSet, RootMustBeAnAuthenticManifestOrIndex) {
  const RepositoryKeys keys = test::keys_of(9);
  const Bytes bytes = canonical(test::vector_manifest());
  // Takes the kind and the id label separately, so that a test can pair them wrongly.
  const auto protect_as = [&](ObjectKind kind, ContentIdLabel label, const Bytes& text) {
    return protect_object(keys, kind, keyed_content_id(keys, label, text), text, kStandardCompressionPolicy).value();
  };
  std::string spaced(bytes.begin(), bytes.end());
  // A space after the first character leaves the JSON value the same but not its bytes. Such text
  // is refused even with a matching id, because a manifest has one canonical form.
  spaced.insert(1, " ");
  const Bytes spaced_bytes = test::bytes_of(spaced);

  // The codes tell the stages apart: a wrong kind is InvalidEnvelope, an id or key that does not
  // fit is Authentication, and an authentic object with the wrong text is InvalidManifest.
  const struct {
    const char* name;
    ProtectedObject root;
    ObjectError code;
  } cases[] = {
      {"chunk kind", protect_as(ObjectKind::Chunk, ContentIdLabel::Manifest, bytes), ObjectError::InvalidEnvelope},
      {"id under the chunk label", protect_as(ObjectKind::Manifest, ContentIdLabel::Chunk, bytes),
       ObjectError::Authentication},
      {"white space in the manifest", protect_as(ObjectKind::Manifest, ContentIdLabel::Manifest, spaced_bytes),
       ObjectError::InvalidManifest},
      {"manifest text under the index label", protect_as(ObjectKind::Manifest, ContentIdLabel::ManifestIndex, bytes),
       ObjectError::InvalidManifest},
      {"another repository's keys",
       protect_object(test::keys_of(10), ObjectKind::Manifest,
                      keyed_content_id(keys, ContentIdLabel::Manifest, bytes), bytes, kStandardCompressionPolicy)
           .value(),
       ObjectError::Authentication},
  };
  for (const auto& c : cases) {
    const auto root = open_manifest_root(keys, c.root);
    ASSERT_TRUE(root.has_error()) << c.name;
    EXPECT_EQ(root.error(), object_error(c.code)) << c.name;
    // The store has no segments, so the error must come from the root. Opening the full set has to
    // report the same code as opening the root alone.
    MemoryStore store(ProtectedManifestSet{protect_as(ObjectKind::Manifest, ContentIdLabel::Manifest, bytes), {}});
    EXPECT_EQ(open_manifest_set(keys, c.root, store).error(), object_error(c.code)) << c.name;
  }
}

TEST(ManifestSet, TamperedRootFailsAuthentication) {
  const RepositoryKeys keys = test::keys_of(9);
  const ProtectedManifestSet set = protect_set(keys, test::vector_manifest(), kLargestRelayObject);
  Bytes bytes = set.root.encode();
  // Flipping one bit always changes the byte. The object has to decode still, as the next line
  // takes its value, so that authentication is what fails.
  bytes[bytes.size() / 2] ^= 4;
  const auto root = open_manifest_root(keys, ProtectedObject::decode(bytes).value());
  EXPECT_EQ(root.error(), object_error(ObjectError::Authentication));
}

}  // namespace
}  // namespace vqx
