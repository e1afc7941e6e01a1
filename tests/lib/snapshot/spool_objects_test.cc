/*
 * Takes chunks and manifests through the object spool: plaintext is protected under test keys,
 * store_object writes the encoded bytes to a file named by content id and returns a descriptor,
 * and read_validated_spool_object checks the file against that descriptor when reading it back.
 * Descriptors also go into an ObjectInventory, which holds one entry per content id, and are
 * parsed from JSON. The fixture's tests share the keys and a temporary directory whose objects
 * subdirectory SetUp creates. The refusal tests compare error texts or kinds, so that a case
 * cannot pass because some other check failed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/sha256.h"
#include "remote_objects/compression_policy.h"
#include "remote_objects/object_protector.h"
#include "snapshot/descriptor_json.h"
#include "snapshot/spool_objects.h"
#include "snapshot_fixtures.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// The span borrows the string's storage, so the string must outlive its use. A temporary, as in
// bytes_of("root") below, lives to the end of the full expression, which covers the protect call.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class SpoolObjects : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(objects_); }

  // Protecting the same plaintext twice gives the same content id but different encoded bytes. A
  // test that compares bytes or digests has to keep one ProtectedObject instead of calling this
  // again.
  ProtectedObject chunk(const std::string& plaintext) {
    return protect_chunk(keys_, bytes_of(plaintext), kStandardCompressionPolicy).value();
  }
  std::filesystem::path path_of(const ObjectDescriptor& d) const { return objects_ / d.content_id; }

  RepositoryKeys keys_ = test::test_keys();
  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::filesystem::path objects_ = dir_ / "objects";
};

TEST_F(SpoolObjects, StoresAnObjectOnceAndDescribesItsEncodedBytes) {
  const ProtectedObject first = chunk("the same chunk");
  const ObjectDescriptor stored = store_object(objects_, first).value();
  EXPECT_EQ(stored.content_id, first.content_id().to_hex());
  EXPECT_EQ(stored.kind, "chunk");
  EXPECT_EQ(stored.encoded_length, first.encoded_length());
  EXPECT_EQ(stored.sha256, sha256_hex(first.encoded()));
  EXPECT_EQ(test::file_mode(path_of(stored)), 0600u);

  // The same chunk protected again (another nonce, other bytes): the first stored ciphertext wins.
  const ProtectedObject second = chunk("the same chunk");
  ASSERT_NE(sha256_hex(second.encoded()), stored.sha256);
  EXPECT_EQ(store_object(objects_, second).value(), stored);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(objects_), {}), 1);

  ObjectInventory inventory;
  ASSERT_TRUE(add_to_inventory(inventory, first.content_id(), stored).has_value());
  // Adding an id again with an equal descriptor succeeds and leaves the size at 1, so a repeated
  // chunk is not an error.
  ASSERT_TRUE(add_to_inventory(inventory, second.content_id(), store_object(objects_, second).value()).has_value());
  EXPECT_EQ(inventory.size(), 1u);
}

// The inventory keeps descriptors in binary and gives back exactly the text
// forms it was handed, in content-id order, emptying itself as it does.
TEST_F(SpoolObjects, TheInventoryGivesBackItsDescriptorsInIdOrder) {
  ObjectInventory inventory;
  std::vector<ObjectDescriptor> stored;
  for (const std::string text : {"one", "two", "three", "four"}) {
    const ProtectedObject object = chunk(text);
    stored.push_back(store_object(objects_, object).value());
    ASSERT_TRUE(add_to_inventory(inventory, object.content_id(), stored.back()).has_value());
  }
  // The manifest takes the content id of a chunk that is never stored, so it adds a fifth id and
  // meets no object of another kind.
  const ProtectedObject manifest =
      protect_object(keys_, ObjectKind::Manifest, chunk("root").content_id(), bytes_of("root"), kStandardCompressionPolicy)
          .value();
  stored.push_back(store_object(objects_, manifest).value());
  ASSERT_TRUE(add_to_inventory(inventory, manifest.content_id(), stored.back()).has_value());

  // Sorting the hex text gives the order of the binary ids, because in ASCII the digits 0-9 come
  // before a-f.
  std::sort(stored.begin(), stored.end(),
            [](const ObjectDescriptor& a, const ObjectDescriptor& b) { return a.content_id < b.content_id; });
  EXPECT_EQ(take_descriptors(inventory), stored);
  EXPECT_TRUE(inventory.empty());
}

// Starts from an accepted descriptor and spoils one field per case, so the refusal can be put down
// to that field. 'A' is a hex digit and still refused, because the text form is lower-case; 'g' is
// the first letter past the hex range. A refusal must leave the inventory empty.
TEST_F(SpoolObjects, DescriptorsNotInTheirTextFormAreNotTaken) {
  const ObjectDescriptor good = store_object(objects_, chunk("payload")).value();
  ASSERT_TRUE(StoredObject::of(good).has_value());
  const std::vector<std::pair<std::string, std::function<void(ObjectDescriptor&)>>> cases = {
      {"unknown kind", [](ObjectDescriptor& d) { d.kind = "segment"; }},
      {"short digest", [](ObjectDescriptor& d) { d.sha256.pop_back(); }},
      {"upper-case digest", [](ObjectDescriptor& d) { d.sha256[0] = 'A'; }},
      {"not hex", [](ObjectDescriptor& d) { d.sha256[5] = 'g'; }},
  };
  for (const auto& [name, change] : cases) {
    ObjectDescriptor bad = good;
    change(bad);
    ObjectInventory inventory;
    EXPECT_TRUE(StoredObject::of(bad).has_error()) << name;
    EXPECT_TRUE(add_to_inventory(inventory, chunk("payload").content_id(), bad).has_error()) << name;
    EXPECT_TRUE(inventory.empty()) << name;
  }
}

// The manifest is protected under the chunk's own id, so both would use one file name.
// store_object has to notice the differing kind here instead of returning the stored descriptor,
// as it does for a repeated chunk.
TEST_F(SpoolObjects, AnotherKindUnderAnExistingIdIsInconsistent) {
  const ProtectedObject as_chunk = chunk("payload");
  ASSERT_TRUE(store_object(objects_, as_chunk).has_value());
  const ProtectedObject as_manifest = protect_object(keys_, ObjectKind::Manifest, as_chunk.content_id(),
                                                     bytes_of("payload"), kStandardCompressionPolicy)
                                         .value();
  const auto result = store_object(objects_, as_manifest);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Protocol);
  EXPECT_EQ(result.error().text(), kInconsistentObject);
}

TEST_F(SpoolObjects, RefusesObjectsLargerThanTheRelayAccepts) {
  // An incompressible plaintext of n bytes encodes to n + 88 bytes.
  const std::string fits = test::pseudo_random_bytes(4'198'400 - 88, 1);
  // One byte more than fits: 4,198,313 plaintext bytes encode to 4,198,401, while 4,198,312 encode
  // to the accepted 4,198,400.
  const std::string over = test::pseudo_random_bytes(4'198'401 - 88, 2);
  const auto id_fits = keyed_content_id(keys_, ContentIdLabel::Chunk, bytes_of(fits));
  const auto id_over = keyed_content_id(keys_, ContentIdLabel::Chunk, bytes_of(over));
  const ProtectedObject largest =
      protect_object(keys_, ObjectKind::Chunk, id_fits, bytes_of(fits), kStandardCompressionPolicy).value();
  ASSERT_EQ(largest.encoded_length(), 4'198'400u);
  EXPECT_TRUE(store_object(objects_, largest).has_value());

  const ProtectedObject chunk_over =
      protect_object(keys_, ObjectKind::Chunk, id_over, bytes_of(over), kStandardCompressionPolicy).value();
  ASSERT_EQ(chunk_over.encoded_length(), 4'198'401u);
  EXPECT_EQ(store_object(objects_, chunk_over).error().text(), kChunkTooLargeForProtocol);
  EXPECT_EQ(store_object(objects_, chunk_over).error().kind(), ErrorKind::Protocol);
  // Same plaintext and id as the refused chunk, but the kind selects another message. Nothing was
  // stored under this id, so the size is what gets refused, not a clash of kinds.
  const ProtectedObject manifest_over =
      protect_object(keys_, ObjectKind::Manifest, id_over, bytes_of(over), kStandardCompressionPolicy).value();
  EXPECT_EQ(store_object(objects_, manifest_over).error().text(), kManifestNeedsSegments);
  EXPECT_FALSE(std::filesystem::exists(objects_ / id_over.to_hex()));
}

TEST_F(SpoolObjects, ReadsBackAnUntouchedObject) {
  const ProtectedObject object = chunk(test::pseudo_random_bytes(10'000, 3));
  const ObjectDescriptor stored = store_object(objects_, object).value();
  // Reading takes the spool root, while storing takes the objects directory below it.
  const ProtectedObject read = read_validated_spool_object(dir_.path(), stored).value();
  EXPECT_TRUE(std::ranges::equal(read.encoded(), object.encoded()));
}

TEST_F(SpoolObjects, ReadBackRefusesAlteredFiles) {
  const ProtectedObject object = chunk(test::pseudo_random_bytes(10'000, 4));
  const ObjectDescriptor stored = store_object(objects_, object).value();
  const std::string original = test::read_file(path_of(stored));

  // For each case damage runs first and describe second, so a descriptor can be computed from the
  // file as damaged.
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::function<ObjectDescriptor(ObjectDescriptor)> describe;
    std::string_view message;
  };
  const auto same = [](ObjectDescriptor d) { return d; };
  const Case cases[] = {
      {"readable by others",
       [&] { ::chmod(path_of(stored).c_str(), 0644); }, same, kObjectPermissionsOrSize},
      {"one byte changed",
       [&] {
         std::string changed = original;
         // Flipping one bit keeps the length, so the size check passes and the digest has to catch
         // the change.
         changed[100] ^= 1;
         test::write_file(path_of(stored), changed);
       },
       same, kObjectIntegrity},
      {"one byte longer",
       [&] { test::write_file(path_of(stored), original + "x"); }, same, kObjectPermissionsOrSize},
      {"a link to the object",
       [&] {
         std::filesystem::rename(path_of(stored), dir_ / "elsewhere");
         // The link leads to the right bytes with the right length; it is refused for being a
         // link.
         std::filesystem::create_symlink(dir_ / "elsewhere", path_of(stored));
       },
       same, kObjectPermissionsOrSize},
      {"another object's descriptor",
       [&] {
         const ProtectedObject other = chunk("other");
         test::write_file(path_of(stored), std::string(reinterpret_cast<const char*>(other.encoded().data()),
                                                         other.encoded_length()));
       },
       [&](ObjectDescriptor d) {
         // Length and digest are made to fit the swapped file, which leaves the identity check to
         // refuse it. The digest is read from the file because protecting "other" again would give
         // different bytes.
         d.encoded_length = chunk("other").encoded_length();
         d.sha256 = sha256_hex(test::read_file(path_of(stored)));
         return d;
       },
       kObjectIdentity},
      {"a descriptor of the wrong kind", [] {},
       [](ObjectDescriptor d) {
         d.kind = "manifest";
         return d;
       },
       kObjectIdentity},
  };
  for (const Case& c : cases) {
    // Begins each case with a new file, so a loosened mode or a link does not carry over. Removing
    // a link leaves its target, hence the second call, and removing an absent path is no error.
    std::filesystem::remove(path_of(stored));
    std::filesystem::remove(dir_ / "elsewhere");
    test::write_file(path_of(stored), original);
    c.damage();
    const auto result = read_validated_spool_object(dir_.path(), c.describe(stored));
    ASSERT_TRUE(result.has_error()) << c.what;
    EXPECT_EQ(result.error().text(), c.message) << c.what;
  }
}

TEST_F(SpoolObjects, ReadBackOfAMissingObjectIsAnIoError) {
  // The fields are well formed, so the failure comes from the missing file and not from the
  // descriptor.
  const ObjectDescriptor absent{.content_id = std::string(64, 'a'), .kind = "chunk", .encoded_length = 100,
                                .sha256 = std::string(64, 'b')};
  EXPECT_EQ(read_validated_spool_object(dir_.path(), absent).error().kind(), ErrorKind::Io);
}

TEST(ObjectDescriptorJson, ReadsOnlyTheFourMembers) {
  const std::string id(64, 'a');
  const auto good = parse_json("{\"contentId\":\"" + id + "\",\"kind\":\"chunk\",\"encodedLength\":9,\"sha256\":\"" +
                               id + "\"}");
  ASSERT_TRUE(descriptor_from_json(*good).has_value());
  EXPECT_TRUE(valid_descriptor(*descriptor_from_json(*good)));
  // In turn: a member is missing, the length is a string instead of a number, and a fifth member
  // is present.
  for (const std::string& text :
       {"{\"contentId\":\"" + id + "\",\"kind\":\"chunk\",\"encodedLength\":9}",
        "{\"contentId\":\"" + id + "\",\"kind\":\"chunk\",\"encodedLength\":\"9\",\"sha256\":\"" + id + "\"}",
        "{\"contentId\":\"" + id + "\",\"kind\":\"chunk\",\"encodedLength\":9,\"sha256\":\"" + id + "\",\"x\":0}"}) {
    EXPECT_FALSE(descriptor_from_json(*parse_json(text)).has_value()) << text;
  }
}

}  // namespace
}  // namespace vqx
