/*
 * Tests the two JSON documents of a prepared snapshot, snapshot.json (the inventory) and
 * resume.json (the resume metadata), and the validation applied to them. The cases start from one
 * valid sample or from hand-written JSON, break one thing, and check which error comes back. The
 * first group calls validate and object_path in memory; the SpoolDocuments group writes files into
 * a temporary directory and reads them back through load_prepared. Time is passed in as kNow,
 * which matches the sample's preparedAt, so the results do not depend on the clock. The writers
 * refuse an existing name, so tests remove a document before writing it again through them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "snapshot/prepared_snapshot.h"
#include "snapshot/resume_metadata.h"
#include "snapshot/spool_layout.h"
#include "support/temp_dir.h"
#include "text/json_value.h"

namespace vqx {
namespace {

using test::TempDir;

// Ids and digests are 64 characters long; repeating one letter keeps them valid hex and easy to
// tell apart.
const std::string kIdA(64, 'a');
const std::string kIdB(64, 'b');
const std::string kDigest(64, 'c');
constexpr UtcTime kNow{.seconds = 1'767'608'430};  // 2026-01-05T10:20:30Z

// Smallest useful valid snapshot: one chunk, and one manifest object whose id equals manifest_id.
// Tests change a copy of it, so it must stay valid or the refusal tests would pass for the wrong
// reason.
PreparedSnapshot sample_snapshot() {
  PreparedSnapshot s;
  s.snapshot_id = "0123456789abcdef0123456789abcdef";
  s.manifest_id = kIdB;
  s.objects = {ObjectDescriptor{.content_id = kIdA, .kind = "chunk", .encoded_length = 1000, .sha256 = kDigest},
               ObjectDescriptor{.content_id = kIdB, .kind = "manifest", .encoded_length = 300, .sha256 = kDigest}};
  s.prepared_at = "2026-01-05T10:20:30+00:00";
  s.source_fingerprint = std::string(64, '1');
  s.source_state_fingerprint = std::string(64, '2');
  s.preparation_profile = std::string(64, '3');
  s.total_files = 3;
  s.total_bytes = 4096;
  return s;
}

// The four texts are cleared together because they are valid either all set or all empty; the last
// edit of the next test clears just one and is refused.
TEST(PreparedSnapshotValidate, AcceptsACompleteSnapshotAndOneWithoutResumeFields) {
  EXPECT_TRUE(sample_snapshot().validate(kNow).has_value());
  PreparedSnapshot without = sample_snapshot();
  without.prepared_at.clear();
  without.source_fingerprint.clear();
  without.source_state_fingerprint.clear();
  without.preparation_profile.clear();
  EXPECT_TRUE(without.validate(kNow).has_value());
}

TEST(PreparedSnapshotValidate, RefusesBrokenInventories) {
  using Edit = void (*)(PreparedSnapshot&);
  // Each edit is applied to a fresh sample, so a refusal can be traced to that edit alone. The
  // lambdas capture nothing, which lets them convert to the plain function pointer type.
  const Edit edits[] = {
      [](PreparedSnapshot& s) { s.schema = "vqx.prepared-snapshot.v2"; },
      [](PreparedSnapshot& s) { s.snapshot_id.clear(); },
      [](PreparedSnapshot& s) { s.snapshot_id = std::string(129, 'a'); },
      [](PreparedSnapshot& s) { s.manifest_id.pop_back(); },
      [](PreparedSnapshot& s) { s.objects.clear(); },
      [](PreparedSnapshot& s) { s.objects[1].content_id = kIdA; },  // duplicate, and no root
      [](PreparedSnapshot& s) { s.objects[0].kind = "segment"; },
      [](PreparedSnapshot& s) { s.objects[0].encoded_length = 0; },
      [](PreparedSnapshot& s) { s.objects[0].encoded_length = 4'198'401; },
      [](PreparedSnapshot& s) { s.objects[0].sha256 = "xyz"; },
      [](PreparedSnapshot& s) { s.manifest_id = std::string(64, 'd'); },  // names no descriptor
      [](PreparedSnapshot& s) { s.prepared_at = "2026-01-05T10:22:31+00:00"; },  // two minutes ahead
      [](PreparedSnapshot& s) { s.prepared_at = "yesterday"; },
      [](PreparedSnapshot& s) { s.source_fingerprint.pop_back(); },  // 63 digits
      [](PreparedSnapshot& s) { s.preparation_profile.clear(); },    // partly empty resume fields
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    PreparedSnapshot s = sample_snapshot();
    edits[i](s);
    const auto result = s.validate(kNow);
    // The index in the message identifies the failing lambda, as the edits have no names.
    ASSERT_TRUE(result.has_error()) << "edit " << i;
    EXPECT_EQ(result.error().text(), kInventoryInvalid) << "edit " << i;
  }
  // Together with the edit above this brackets the clock tolerance: 10:21:30 is 60 seconds after
  // kNow and passes, 10:22:31 is 121 seconds after it and fails.
  PreparedSnapshot soon = sample_snapshot();
  soon.prepared_at = "2026-01-05T10:21:30+00:00";  // 60 seconds ahead is tolerated
  EXPECT_TRUE(soon.validate(kNow).has_value());
}

TEST(PreparedSnapshotValidate, RefusesMoreThanAMillionObjectsWithTheLimitMessage) {
  PreparedSnapshot s = sample_snapshot();
  // The first two objects stay and 999,999 copies of the first are added, so the list is also full
  // of duplicates. The expected limit message shows that the count is reported ahead of the
  // duplicate ids.
  s.objects.resize(1'000'001, s.objects[0]);
  const auto result = s.validate(kNow);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Message);
  EXPECT_EQ(result.error().display(),
            "The prepared VQX snapshot contains 1000001 encrypted objects; the safe limit is 1000000 per recovery "
            "point");
}

TEST(PreparedSnapshotObjectPath, NamesOnlyObjectsOfTheInventory) {
  const PreparedSnapshot s = sample_snapshot();
  EXPECT_EQ(s.object_path("/spool/x", kIdA).value(), std::filesystem::path("/spool/x/objects/" + kIdA));
  // Three ids that must not become paths: one well formed but not listed, one a digit short, and
  // one of the full 64 characters (3 + 61) that contains a parent directory step.
  for (const std::string& id : {std::string(64, 'e'), std::string(63, 'a'), std::string("../") + std::string(61, 'a')}) {
    const auto result = s.object_path("/spool/x", id);
    ASSERT_TRUE(result.has_error()) << id;
    EXPECT_EQ(result.error().text(), kNotInSnapshot);
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory.
class SpoolDocuments : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void write_documents(const PreparedSnapshot& s) {
    ASSERT_TRUE(write_inventory(dir_ / "snapshot.json", s, kNow).has_value());
    ASSERT_TRUE(write_resume_metadata(dir_ / "resume.json", ResumeMetadata::from_prepared(s)).has_value());
  }
  TempDir dir_;
};

TEST_F(SpoolDocuments, InventoryHoldsFourKeysCompactAndResumeTheRestIndented) {
  const PreparedSnapshot s = sample_snapshot();
  write_documents(s);
  // The comparison is byte for byte, so key order, spacing and the final newline are part of the
  // format. A change to the writer that yields equivalent JSON still fails here.
  EXPECT_EQ(test::read_file(dir_ / "snapshot.json"),
            "{\"schema\":\"vqx.prepared-snapshot.v1\",\"snapshotId\":\"0123456789abcdef0123456789abcdef\","
            "\"manifestId\":\"" + kIdB + "\",\"objects\":[{\"contentId\":\"" + kIdA +
                "\",\"kind\":\"chunk\",\"encodedLength\":1000,\"sha256\":\"" + kDigest + "\"},{\"contentId\":\"" +
                kIdB + "\",\"kind\":\"manifest\",\"encodedLength\":300,\"sha256\":\"" + kDigest + "\"}]}\n");
  EXPECT_EQ(test::read_file(dir_ / "resume.json"),
            "{\n  \"schema\": \"vqx.prepared-resume.v1\",\n  \"snapshotId\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"manifestId\": \"" + kIdB + "\",\n  \"preparedAt\": \"2026-01-05T10:20:30+00:00\",\n"
            "  \"sourceFingerprint\": \"" + std::string(64, '1') + "\",\n"
            "  \"sourceStateFingerprint\": \"" + std::string(64, '2') + "\",\n"
            "  \"preparationProfile\": \"" + std::string(64, '3') + "\",\n"
            "  \"totalFiles\": 3,\n  \"totalBytes\": 4096,\n  \"segmentedManifest\": false\n}\n");
  EXPECT_EQ(test::file_mode(dir_ / "snapshot.json"), 0600u);
  EXPECT_EQ(test::file_mode(dir_ / "resume.json"), 0600u);
  // Loading merges both documents: the totals and fingerprints are absent from the inventory text
  // above, so equality with the sample proves they came from resume.json.
  EXPECT_EQ(load_prepared(dir_.path(), kNow).value(), s);
}

TEST_F(SpoolDocuments, ExistingDocumentsAreNeverOverwritten) {
  write_documents(sample_snapshot());
  EXPECT_EQ(write_inventory(dir_ / "snapshot.json", sample_snapshot(), kNow).error().os_error(), EEXIST);
  // A default ResumeMetadata is enough, because the name already taken is what decides the result.
  EXPECT_EQ(write_resume_metadata(dir_ / "resume.json", ResumeMetadata{}).error().os_error(), EEXIST);
}

// A missing resume.json is not an error. The totals were 3 and 4096 in the sample but are not
// written to the inventory, so they come back as defaults.
TEST_F(SpoolDocuments, AnInventoryWithoutResumeMetadataLoadsWithEmptyResumeFields) {
  const PreparedSnapshot s = sample_snapshot();
  ASSERT_TRUE(write_inventory(dir_ / "snapshot.json", s, kNow).has_value());
  const PreparedSnapshot loaded = load_prepared(dir_.path(), kNow).value();
  EXPECT_EQ(loaded.objects, s.objects);
  EXPECT_TRUE(loaded.prepared_at.empty());
  EXPECT_TRUE(loaded.source_fingerprint.empty());
  EXPECT_EQ(loaded.total_files, 0u);
  EXPECT_FALSE(loaded.segmented_manifest);
}

TEST_F(SpoolDocuments, MalformedInventoriesAreRefused) {
  // The object's contentId equals the manifestId in head and its kind is manifest, which gives the
  // document a valid root. Refusals below therefore come from the JSON shape.
  const std::string object = "{\"contentId\":\"" + kIdA + "\",\"kind\":\"manifest\",\"encodedLength\":5,\"sha256\":\"" +
                             kDigest + "\"}";
  // Left without its closing brace so that each case can add its own ending. The one-character
  // snapshotId is acceptable, as the last document of this test loads with it.
  const std::string head = "{\"schema\":\"vqx.prepared-snapshot.v1\",\"snapshotId\":\"s\",\"manifestId\":\"" + kIdA + "\"";
  const std::string documents[] = {
      head + ",\"objects\":[" + object + "],\"extra\":1}",  // unknown key
      head + "}",                                          // no objects
      head + ",\"objects\":[" + object + "],\"objects\":[]}",  // duplicate key
      head + ",\"objects\":{}}",
      head + ",\"objects\":[" + object + "],\"preparedAt\":null}",
      head + ",\"objects\":[" + object + "],\"totalFiles\":-1}",
      head + ",\"objects\":[{\"contentId\":\"" + kIdA + "\"}]}",
      "[]",
      "not json",
  };
  for (const std::string& document : documents) {
    // Unlike write_inventory, this helper replaces the file, so the loop can reuse one name.
    test::write_file(dir_ / "snapshot.json", document);
    const auto result = load_prepared(dir_.path(), kNow);
    ASSERT_TRUE(result.has_error()) << document;
    EXPECT_EQ(result.error().kind(), ErrorKind::Encoding) << document;
    EXPECT_EQ(result.error().text(), kInventoryMalformed) << document;
  }
  // The other seven fields are accepted in the inventory too.
  test::write_file(dir_ / "snapshot.json", head + ",\"objects\":[" + object + "],\"totalFiles\":2,\"segmentedManifest\":true}");
  // No resume.json exists in this directory, so the values checked below can only come from the
  // inventory.
  const auto loaded = load_prepared(dir_.path(), kNow);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->total_files, 2u);
  EXPECT_TRUE(loaded->segmented_manifest);
}

TEST_F(SpoolDocuments, UnsafeOrOversizedInventoriesAreRefused) {
  write_documents(sample_snapshot());
  ::chmod((dir_ / "snapshot.json").c_str(), 0640);
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kInventoryUnsafe);
  ::chmod((dir_ / "snapshot.json").c_str(), 0600);

  // The link points at an intact document with mode 0600, so the refusal is due to the link
  // itself.
  std::filesystem::rename(dir_ / "snapshot.json", dir_ / "real.json");
  std::filesystem::create_symlink(dir_ / "real.json", dir_ / "snapshot.json");
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kInventoryUnsafe);
  // Removes the link and not its target, which leaves the name free for the absent case and for
  // the new file below.
  std::filesystem::remove(dir_ / "snapshot.json");

  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().kind(), ErrorKind::Io);  // absent

  {
    std::FILE* file = std::fopen((dir_ / "snapshot.json").c_str(), "w");
    ASSERT_NE(file, nullptr);
    // Extending with ftruncate sets the length without writing data, so the test needs no 256 MB
    // of input. The limit is 256,004,096 bytes.
    ASSERT_EQ(::ftruncate(::fileno(file), 256'004'097), 0);  // sparse, one byte over the limit
    std::fclose(file);
    ::chmod((dir_ / "snapshot.json").c_str(), 0600);
  }
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kInventoryTooLarge);
  // The size is judged before the mode.
  ::chmod((dir_ / "snapshot.json").c_str(), 0644);
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kInventoryTooLarge);
}

TEST_F(SpoolDocuments, ResumeMetadataMustMatchItsInventory) {
  const PreparedSnapshot s = sample_snapshot();
  ASSERT_TRUE(write_inventory(dir_ / "snapshot.json", s, kNow).has_value());
  // The writer does not compare the metadata with the inventory, so the mismatch is found on
  // loading.
  ResumeMetadata other = ResumeMetadata::from_prepared(s);
  other.snapshot_id = "ffffffffffffffffffffffffffffffff";
  ASSERT_TRUE(write_resume_metadata(dir_ / "resume.json", other).has_value());
  auto result = load_prepared(dir_.path(), kNow);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(result.error().text(), kResumeInvalid);

  // Needed before the next write, which would otherwise fail with EEXIST.
  std::filesystem::remove(dir_ / "resume.json");
  ResumeMetadata bad_schema = ResumeMetadata::from_prepared(s);
  bad_schema.schema = "vqx.prepared-resume.v2";
  ASSERT_TRUE(write_resume_metadata(dir_ / "resume.json", bad_schema).has_value());
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kResumeInvalid);

  // Resume fields that make the whole invalid (a fingerprint of 63 digits) fail the final validation.
  std::filesystem::remove(dir_ / "resume.json");
  ResumeMetadata short_fingerprint = ResumeMetadata::from_prepared(s);
  // This one passes the checks behind kResumeInvalid and is caught once the fields are merged,
  // hence the inventory's message although the inventory file is intact.
  short_fingerprint.source_fingerprint.pop_back();
  ASSERT_TRUE(write_resume_metadata(dir_ / "resume.json", short_fingerprint).has_value());
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kInventoryInvalid);
}

TEST_F(SpoolDocuments, ResumeMetadataIsStrictAndPrivate) {
  const PreparedSnapshot s = sample_snapshot();
  ASSERT_TRUE(write_inventory(dir_ / "snapshot.json", s, kNow).has_value());
  const std::string valid = ResumeMetadata::from_prepared(s).to_json();

  // segmentedManifest may be left out; it is then false.
  std::string without_flag = valid;
  // The search starts at the comma before the key, so removing the text leaves valid JSON. The
  // length counted includes the value false and must change if the sample's flag does.
  without_flag.replace(without_flag.find(",\n  \"segmentedManifest\""), std::string(",\n  \"segmentedManifest\": false").size(), "");
  test::write_file(dir_ / "resume.json", without_flag);
  EXPECT_TRUE(load_prepared(dir_.path(), kNow).has_value());

  std::string extra = valid;
  // Position 1 is just after the opening brace.
  extra.insert(1, "\"extra\":1,");
  std::string missing = valid;
  // The key goes together with its trailing comma, so the document still parses and the refusal is
  // due to the missing field.
  missing.replace(missing.find("\"totalFiles\": 3,"), std::string("\"totalFiles\": 3,").size(), "");
  for (const std::string& document : {extra, missing, std::string("{}"), std::string("[")}) {
    test::write_file(dir_ / "resume.json", document);
    EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kResumeMalformed) << document;
  }

  // Mode 0604 lets others read the file, which is enough to refuse valid content.
  test::write_file(dir_ / "resume.json", valid, 0604);
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kResumeUnsafe);
  // Spaces alone are not JSON, yet the expected text is kResumeUnsafe and not kResumeMalformed, so
  // the file is turned away before parsing. An oversized inventory has a message of its own.
  test::write_file(dir_ / "resume.json", std::string(65'537, ' '));
  EXPECT_EQ(load_prepared(dir_.path(), kNow).error().text(), kResumeUnsafe);
}

// The refused names have 31 digits, 33 digits, 32 characters ending in g, and none.
TEST(ValidSnapshotDirectoryName, IsExactly32HexDigitsOfEitherCase) {
  EXPECT_TRUE(valid_snapshot_directory_name("0123456789abcdef0123456789ABCDEF"));
  EXPECT_FALSE(valid_snapshot_directory_name("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(valid_snapshot_directory_name("0123456789abcdef0123456789abcdef0"));
  EXPECT_FALSE(valid_snapshot_directory_name("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(valid_snapshot_directory_name(""));
}

}  // namespace
}  // namespace vqx
