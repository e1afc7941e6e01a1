// The private file index: its sealed file, and preparations that take
// unchanged files from it instead of reading them, with the chunks they did
// not store brought back from the source when a target needs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>

#include "snapshot/chunk_regeneration.h"
#include "snapshot/file_index_file.h"
#include "snapshot/file_index_session.h"
#include "snapshot/prepare_snapshot.h"
#include "snapshot/resume_metadata.h"
#include "snapshot/spool_layout.h"
#include "snapshot/walk_messages.h"
#include "snapshot_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx {
namespace {

using test::TempDir;

// Checks the index in two layers. FileIndexFile sends numbered sample records through a writer and
// counts how many the reader gives back after the file, its mode or its key has changed.
// IndexedPreparation runs a cycle of prepare, commit, delete the snapshot directory and prepare
// again; the chunk objects on disk after the second run show which files were read and which came
// from the index. The commit takes the snapshot's directory, so it has to come before the
// deletion, while the committed index is found through the parent directory and outlives it.
TEST(FileIndexRecord, WalkOrderComparesPathsComponentByComponent) {
  struct Case {
    std::string_view a, b;
    bool precedes;
  };
  // Comparing whole strings would fail the first rows: '.' is 0x2E and '/' is 0x2F, so "a.c" would
  // sort before "a/b". The last row needs bytes compared as unsigned, since 0xC3 is 195 and comes
  // after 'z' (122), but as a signed char it would be -61 and come first. Equal paths give false,
  // which keeps the order strict.
  const Case cases[] = {
      {"a/b", "a.c", true},    // the walk finishes directory "a" before it reaches "a.c"
      {"a.c", "a/b", false},   {"a", "b", true},     {"b", "a", false},   {"a", "a", false},
      {"a/b/c", "a/c", true},  {"Z", "a", true},     {"a", "a/b", true},  {"\xc3\xa9", "z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(precedes_in_walk(c.a, c.b), c.precedes) << c.a << " < " << c.b;
}

// Builds the same record from the same arguments, so the reading side can recompute what it
// expects from a position alone. The two hashes are filled with i and i + 1, so swapping them
// would show. Fill values stay distinct up to 255 chunks; callers here ask for at most 39.
FileIndexRecord sample_record(std::string path, std::size_t chunks) {
  FileIndexRecord record{.relative_path = std::move(path), .status = {1, 2, 3, 4, 5, 0100600}, .chunks = {}};
  for (std::size_t i = 0; i < chunks; ++i) {
    FileIndexChunk chunk{.content_id = {}, .plaintext_length = 9, .kind = 1, .encoded_length = 77, .received_by = 5};
    chunk.content_id.bytes.fill(static_cast<std::uint8_t>(i));
    chunk.sha256.fill(static_cast<std::uint8_t>(i + 1));
    record.chunks.push_back(chunk);
  }
  return record;
}

class FileIndexFile : public ::testing::Test {
 protected:
  // Enough records for several frames.
  void write(std::size_t records) {
    // ASSERT macros return from this helper only, so after a failure here the calling test still
    // runs on.
    auto writer = FileIndexWriter::create(path_, key_, header_);
    ASSERT_TRUE(writer.has_value()) << writer.error().display();
    for (std::size_t i = 0; i < records; ++i) {
      // Chunk counts cycle from 0 to 39, which covers records without chunks and varies the record
      // size. With 2000 records that is 50 rounds of 780 chunks, 39,000 in all.
      ASSERT_TRUE(writer.value().add(sample_record("dir/" + std::to_string(i), i % 40)).has_value());
    }
    ASSERT_TRUE(writer.value().finish().has_value());
  }
  // Returns 0 when the reader refuses the file, otherwise the number of records before next()
  // stops, be it at the end or at damage. Each record is compared with the sample for its
  // position, so a skipped or swapped record fails even if the count is right.
  std::size_t read_back() {
    auto reader = FileIndexReader::open(path_, key_);
    if (!reader) return 0;
    EXPECT_EQ(reader->header(), header_);
    std::size_t count = 0;
    // One record is reused for the whole loop, so next() has to replace the old chunks, not append
    // to them: record 40 has none and follows record 39, which has 39.
    FileIndexRecord record;
    while (reader->next(record)) {
      EXPECT_EQ(record, sample_record("dir/" + std::to_string(count), count % 40));
      ++count;
    }
    return count;
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "file-index-test";
  SecretBytes key_ = derive_file_index_key(test::test_keys()).value();
  FileIndexHeader header_{.recorded_at_nanos = 11, .full_read_at_nanos = 7, .targets = {"a", "b"}, .last_target = 1};
};

TEST_F(FileIndexFile, RecordsComeBackInOrderAcrossFramesFromAPrivateFile) {
  write(2000);
  EXPECT_EQ(read_back(), 2000u);
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "file-index-test.tmp"));
}

TEST_F(FileIndexFile, AnIndexUnderAnotherKeyOrUnsafeOnDiskIsNotUsed) {
  write(10);
  // The key is tried on an otherwise good file, so only the key can be the reason for the refusal.
  EXPECT_FALSE(FileIndexReader::open(path_, derive_file_index_key(test::test_keys(8)).value()));
  ::chmod(path_.c_str(), 0640);
  // Read permission for the group is enough to have the file refused, although key and content are
  // right.
  EXPECT_EQ(read_back(), 0u);
  ::chmod(path_.c_str(), 0600);
  const auto link = dir_ / "link";
  std::filesystem::create_symlink(path_, link);
  EXPECT_FALSE(FileIndexReader::open(link, key_));
  // With mode 0600 back, all ten records return, so the refusals above neither removed nor altered
  // the file.
  EXPECT_EQ(read_back(), 10u);
}

TEST_F(FileIndexFile, ADamagedOrCutFileYieldsOnlyAuthenticRecords) {
  write(2000);
  const std::string whole = test::read_file(path_);
  // A flipped byte in a later frame: the records before it are still good, none after it.
  std::string damaged = whole;
  // XOR with 1 changes the byte whatever its value was, which writing a fixed byte would not
  // guarantee.
  damaged[damaged.size() - 100] ^= 1;
  test::write_file(path_, damaged);
  const std::size_t partial = read_back();
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, 2000u);
  // The last frame cut off: it cannot pass for a complete index.
  test::write_file(path_, whole.substr(0, whole.size() - 17));
  EXPECT_LT(read_back(), 2000u);
  // A single extra byte after a complete index must cost records too, so the reader cannot hand
  // out the last ones before it has checked that the file ends there.
  test::write_file(path_, whole + "x");
  EXPECT_LT(read_back(), 2000u);
}

// Preparations of one source with the index, on a clock half a minute ahead
// (inventories accept a minute) so the files just written are not racily clean.
class IndexedPreparation : public ::testing::Test {
 public:  // the table of cases below changes the fixture
  void SetUp() override {
    std::filesystem::create_directories(source_ / "inner");
    for (int i = 0; i < 6; ++i) {
      // Even numbers land in the source's root and odd ones in "inner": f2, but inner/f3. Sizes
      // run from 40,000 to 40,005 bytes, each with its own seed.
      test::write_file(source_ / (i % 2 ? "inner" : "") / ("f" + std::to_string(i)),
                       test::pseudo_random_bytes(40'000 + i, static_cast<std::uint32_t>(i)));
    }
    test::write_file(source_ / "empty", "");
    options_.use_file_index = true;
    // The options hold a pointer, so a case that later sets clock_.seconds changes the time for
    // the next prepare() without touching the options.
    options_.clock = &clock_;
  }

  PreparedSnapshotLocation prepare() {
    auto prepared = prepare_snapshot_controlled(source_, spool_, secret_, options_, false);
    EXPECT_TRUE(prepared.has_value()) << prepared.error().display();
    return std::move(prepared).value();
  }
  // As a verified backup to `target` does.
  void commit(const PreparedSnapshotLocation& prepared, const std::string& target = "target-a") {
    // Remembered so that move_full_read_back can find the index without a snapshot at hand; it
    // therefore needs a commit first.
    committed_ = index_path(prepared);
    ASSERT_TRUE(commit_file_index(prepared.directory, committed_, index_key_, target).has_value());
  }
  // Rewrites the committed index as if its files had last been read in full `age` earlier.
  void move_full_read_back(std::chrono::nanoseconds age) {
    auto reader = FileIndexReader::open(committed_, index_key_);
    ASSERT_TRUE(reader);
    FileIndexHeader header = reader->header();
    // Only the time of the full read moves; records and the rest of the header stay as committed.
    // Seven days take off 604,800 seconds, counted in nanoseconds.
    header.full_read_at_nanos -= age.count();
    // Written under another name because the reader is still streaming from the committed file;
    // the rename then replaces it in one step.
    auto writer = FileIndexWriter::create(dir_ / "aged", index_key_, header).value();
    FileIndexRecord record;
    while (reader->next(record)) ASSERT_TRUE(writer.add(record).has_value());
    ASSERT_TRUE(writer.finish().has_value());
    std::filesystem::rename(dir_ / "aged", committed_);
  }
  std::filesystem::path index_path(const PreparedSnapshotLocation& prepared) const {
    return file_index_path(prepared.directory.parent_path(), prepared.snapshot.source_fingerprint);
  }
  // Goes through the descriptors and not the directory, so a content id listed twice counts twice,
  // just as in chunks(), and the two totals can be compared.
  std::size_t stored_chunks(const PreparedSnapshotLocation& prepared) const {
    std::size_t stored = 0;
    for (const auto& d : prepared.snapshot.objects) {
      stored += d.kind == "chunk" && std::filesystem::exists(prepared.directory / kObjectsDirectoryName / d.content_id);
    }
    return stored;
  }
  std::size_t chunks(const PreparedSnapshotLocation& prepared) const {
    return static_cast<std::size_t>(std::count_if(prepared.snapshot.objects.begin(), prepared.snapshot.objects.end(),
                                                  [](const auto& d) { return d.kind == "chunk"; }));
  }
  // Brings back every chunk the preparation did not store and returns the
  // descriptors as a transfer would send them.
  Result<std::vector<ObjectDescriptor>> regenerate_all(const PreparedSnapshotLocation& prepared) {
    ChunkRegenerator regenerator(source_, prepared, keys_, index_path(prepared));
    std::vector<ObjectDescriptor> sent;
    for (const auto& d : prepared.snapshot.objects) {
      if (std::filesystem::exists(prepared.directory / kObjectsDirectoryName / d.content_id)) {
        sent.push_back(d);
        continue;
      }
      // The first failure ends the whole function, so later chunks are not tried. On success the
      // returned descriptor takes the listed one's place, and only its content id is required to
      // be equal.
      VQX_TRY(ObjectDescriptor stored, regenerator.regenerate(d));
      EXPECT_EQ(stored.content_id, d.content_id);
      sent.push_back(std::move(stored));
    }
    return sent;
  }
  // The snapshot's inventory rewritten with those descriptors, so the library restore reads it.
  void rewrite_inventory(PreparedSnapshotLocation& prepared, std::vector<ObjectDescriptor> sent) {
    // The objects are replaced first, because the inventory and the resume metadata are both
    // written from this snapshot and have to agree.
    prepared.snapshot.objects = std::move(sent);
    std::filesystem::remove(prepared.directory / kInventoryFileName);
    std::filesystem::remove(prepared.directory / kResumeFileName);
    ASSERT_TRUE(write_inventory(prepared.directory / kInventoryFileName, prepared.snapshot, clock_.wall_now()).has_value());
    ASSERT_TRUE(write_resume_metadata(prepared.directory / kResumeFileName, ResumeMetadata::from_prepared(prepared.snapshot))
                    .has_value());
  }

  TempDir dir_;
  std::filesystem::path source_ = dir_ / "source";
  std::filesystem::path spool_ = dir_ / "spool";
  RepositorySecret secret_ = test::test_secret();
  RepositoryKeys keys_ = test::test_keys();
  // Derived once when the fixture is built. A case that later changes keys_ leaves this key as it
  // was, so commits must happen while the default keys are in use.
  SecretBytes index_key_ = derive_file_index_key(keys_).value();
  std::filesystem::path committed_;
  static constexpr std::int64_t kAhead = 30;
  test::ShiftedClock clock_{kAhead};
  PreparationOptions options_;
};

TEST_F(IndexedPreparation, UnchangedFilesAreListedWithoutBeingReadAndRestoreAfterRegeneration) {
  const auto first = prepare();
  EXPECT_EQ(stored_chunks(first), chunks(first));
  commit(first);
  // Takes the first snapshot's stored chunks away, so what is regenerated below has to come from
  // the source.
  std::filesystem::remove_all(first.directory);

  auto second = prepare();
  EXPECT_EQ(stored_chunks(second), 0u);  // every file came from the index
  EXPECT_EQ(second.snapshot.total_files, first.snapshot.total_files);
  EXPECT_EQ(second.snapshot.total_bytes, first.snapshot.total_bytes);
  auto sent = regenerate_all(second);
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  rewrite_inventory(second, std::move(sent).value());
  EXPECT_EQ(test::restore_prepared_snapshot(second.directory, keys_), test::list_source_tree(source_));
}

TEST_F(IndexedPreparation, OnlyFilesTheIndexCanVouchForAreSkipped) {
  using Change = std::function<void(IndexedPreparation&)>;
  const Change nothing = [](IndexedPreparation&) {};
  struct Case {
    std::string what;
    Change before_first;
    Change before_second;
    // In the first row f0 gets new bytes at its old size of 40,000, so its chunks are stored while
    // those of f1 to f5 are not.
    bool all_read;  // otherwise some, but not all, chunks are stored again
  };
  const Case cases[] = {
      {"a rewritten file is read again", nothing,
       [](IndexedPreparation& t) { test::write_file(t.source_ / "f0", test::pseudo_random_bytes(40'000, 99)); },
       false},
      {"files changed within two seconds before the indexed walk are read again",
       [](IndexedPreparation& t) { t.clock_.seconds = 0; },
       [](IndexedPreparation& t) { t.clock_.seconds = kAhead; }, true},
      {"a week after the last full read every file is read", nothing,
       [](IndexedPreparation& t) { t.move_full_read_back(std::chrono::hours(7 * 24)); }, true},
      {"another repository key misses the index", nothing,
       [](IndexedPreparation& t) {
         t.secret_ = test::test_secret(9);
         t.keys_ = test::test_keys(9);
       },
       true},
  };
  for (const auto& c : cases) {
    // Also drops the index of the previous row; with it, the first preparation could skip files
    // and the row would not start from a full read.
    std::filesystem::remove_all(spool_);
    // Rows change the clock, the secret and the keys, so all three are reset before before_first,
    // whose own change must win.
    clock_.seconds = kAhead;
    secret_ = test::test_secret();
    keys_ = test::test_keys();
    c.before_first(*this);
    const auto first = prepare();
    commit(first);
    std::filesystem::remove_all(first.directory);
    // Runs after the commit because ageing the index needs a committed file to rewrite.
    c.before_second(*this);
    const auto second = prepare();
    if (c.all_read) {
      EXPECT_EQ(stored_chunks(second), chunks(second)) << c.what;
    } else {
      EXPECT_GT(stored_chunks(second), 0u) << c.what;
      EXPECT_LT(stored_chunks(second), chunks(second)) << c.what;
    }
  }
}

// Each snapshot directory is deleted before the next preparation, so the index is what carries
// knowledge from one to the next. The second snapshot stores no chunks itself, yet its commit for
// another target still lets the third skip them all.
TEST_F(IndexedPreparation, ChunksAnotherTargetHoldsAreReadAgainForANewTarget) {
  const auto first = prepare();
  commit(first, "target-a");
  std::filesystem::remove_all(first.directory);
  const auto second = prepare();
  EXPECT_EQ(stored_chunks(second), 0u);
  commit(second, "target-b");  // now the latest target; it confirmed everything of the second snapshot
  std::filesystem::remove_all(second.directory);
  const auto third = prepare();
  EXPECT_EQ(stored_chunks(third), 0u);
  // Without a commit nothing is trusted beyond what was committed before.
  std::filesystem::remove(index_path(third));
  std::filesystem::remove_all(third.directory);
  const auto fourth = prepare();
  EXPECT_EQ(stored_chunks(fourth), chunks(fourth));
}

TEST_F(IndexedPreparation, ASourceChangedAfterPreparationStopsRegenerationAndDropsTheIndex) {
  const auto first = prepare();
  commit(first);
  std::filesystem::remove_all(first.directory);
  const auto second = prepare();
  // If f0 had been stored here, regenerate_all would pass its descriptor on without reading the
  // source, and the change below would go unnoticed.
  ASSERT_EQ(stored_chunks(second), 0u);

  // Same size, other bytes: the keyed content id tells.
  const auto mtime = std::filesystem::last_write_time(source_ / "f0");
  test::write_file(source_ / "f0", test::pseudo_random_bytes(40'000, 42));
  // With the old time put back, neither size nor modification time gives the change away, so
  // regeneration has to compare content.
  std::filesystem::last_write_time(source_ / "f0", mtime);
  const auto result = regenerate_all(second);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().display(), kSourceChanged);
  // Without the index the next preparation reads every file again, as the fourth one in the test
  // above does.
  EXPECT_FALSE(std::filesystem::exists(index_path(second)));
}

}  // namespace
}  // namespace vqx
