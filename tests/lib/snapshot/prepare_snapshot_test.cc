/*
 * Runs snapshot preparation against real trees in a temporary directory and checks the outcome by
 * restoring the spool or inspecting the returned error. The fixture holds source, spool, keys and
 * options as members; a test changes them first, then calls prepare(), which reads them at that
 * moment. An observer installed in the options logs progress and lets a test interfere midway, for
 * instance by appending to a file or creating the cancel marker. A derived fixture starts from one
 * finished snapshot, so later calls can resume or refuse it. Two tests call the preflight estimate
 * directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "remote_objects/compression_policy.h"
#include "remote_objects/object_protector.h"
#include "snapshot/preflight.h"
#include "snapshot/prepare_snapshot.h"
#include "snapshot/source_root.h"
#include "snapshot/spool_layout.h"
#include "snapshot/spool_objects.h"
#include "snapshot/walk_messages.h"
#include "snapshot_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx {
namespace {

using test::ShiftedClock;
using test::TempDir;

// GoogleTest builds a new fixture for each test, so changed paths, options and recorded events do
// not carry over. Within one test they do persist across calls to prepare().
class PrepareSnapshot : public ::testing::Test {
 protected:
  // Passes the members as they stand now, so anything a test wants to vary must be set before the
  // call. With allow_reuse left false, a finished snapshot in the spool is not resumed.
  Result<PreparedSnapshotLocation> prepare(bool allow_reuse = false) {
    return prepare_snapshot_controlled(source_, spool_, secret_, options_, allow_reuse);
  }

  // Grows across calls to prepare() and is not cleared in between. A test that cares about one run
  // must call observe() after the earlier runs.
  std::vector<PreparationProgress> events_;
  // Records every event; `on_event` may act on it (change the source, create the cancel marker).
  std::function<Result<void>(const PreparationProgress&)> on_event_;
  // Must run before prepare() to have an effect. The hook is looked up when an event arrives, so
  // on_event_ may be assigned after this call. The event is stored before the hook runs, so an
  // event whose hook returns an error is still in the log. Replacing options_ as a whole drops the
  // observer.
  void observe() {
    options_.observer = [this](const PreparationProgress& event) -> Result<void> {
      events_.push_back(event);
      return on_event_ ? on_event_(event) : ok();
    };
  }
  bool saw_phase(std::string_view phase) const {
    return std::any_of(events_.begin(), events_.end(), [&](const auto& e) { return e.phase == phase; });
  }

  // Has to be declared before source_ and spool_: members are initialised in declaration order,
  // and both paths are built from it.
  TempDir dir_;
  std::filesystem::path source_ = dir_ / "source";
  std::filesystem::path spool_ = dir_ / "state" / "spool";
  RepositorySecret secret_ = test::test_secret();
  RepositoryKeys keys_ = test::test_keys();
  PreparationOptions options_;

  // Creates the source but not the spool, so the preparation has to make the spool itself; the
  // 0700 mode checks depend on that.
  void SetUp() override { std::filesystem::create_directories(source_); }
};

// Mixes names, sizes, modes and file types in one tree, then compares a listing of the source with
// a listing rebuilt from the spool alone.
TEST_F(PrepareSnapshot, ARealTreeIsRestoredByteForByteFromTheSpool) {
  std::filesystem::create_directories(source_ / "nested" / "deeper" / "deepest");
  std::filesystem::create_directories(source_ / "empty dir");
  std::filesystem::create_directories(source_ / ".hidden.d");
  test::write_file(source_ / "a.txt", "hello\n", 0644);
  test::write_file(source_ / "empty", "", 0600);
  test::write_file(source_ / "name with spaces.tar.gz", test::pseudo_random_bytes(70'000, 1), 0640);
  test::write_file(source_ / "nested" / "big.bin", test::pseudo_random_bytes(5'000'000, 2), 0755);
  // Same length and seed as big.bin, hence identical bytes under another path and mode. The two
  // must share stored objects yet come back as separate files.
  test::write_file(source_ / "nested" / "deeper" / "copy.bin", test::pseudo_random_bytes(5'000'000, 2), 0600);
  test::write_file(source_ / "nested" / "deeper" / "deepest" / "..dots..", std::string(600'000, 'z'), 0600);
  test::write_file(source_ / ".hidden.d" / "caf\xC3\xA9 \"quoted\"", "unicode", 0600);
  std::filesystem::create_directory_symlink(source_, source_ / "nested" / "loop");  // a symlink loop
  std::filesystem::create_symlink("a.txt", source_ / "link-to-file");
  // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened it
  // that way would hang here instead of failing.
  ASSERT_EQ(::mkfifo((source_ / "fifo").c_str(), 0600), 0);
  {
    // bind() creates the socket's directory entry, and close() leaves that entry in place, so the
    // walk meets a socket without a listener. The path has to fit the short sun_path array;
    // snprintf would cut a longer one.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (source_ / "sock").string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
  }
  // Taken before the preparation, so the comparison is with the tree as it was handed over.
  const test::TreeListing expected = test::list_source_tree(source_);

  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_FALSE(prepared->resumed);
  // The expected parent is resolved first, since a temporary directory can itself lie behind a
  // symlink and the two spellings would then differ.
  EXPECT_EQ(prepared->directory.parent_path(), std::filesystem::canonical(spool_));
  EXPECT_EQ(prepared->directory.filename(), prepared->snapshot.snapshot_id);
  EXPECT_EQ(test::snapshot_directories(spool_).size(), 1u);
  EXPECT_EQ(test::file_mode(spool_), 0700u);
  EXPECT_EQ(test::file_mode(prepared->directory), 0700u);
  EXPECT_EQ(test::file_mode(prepared->directory / "objects"), 0700u);

  // Links, the FIFO and the socket are not recorded; everything else is, exactly.
  const test::TreeListing restored = test::restore_prepared_snapshot(prepared->directory, keys_);
  EXPECT_EQ(restored, expected);
  EXPECT_FALSE(restored.contains("nested/loop"));
  EXPECT_FALSE(restored.contains("fifo"));

  const PreparedSnapshot& snapshot = prepared->snapshot;
  // Seven regular files count: a.txt, empty, the archive, big.bin, copy.bin, ..dots.. and the
  // quoted name. The duplicate counts in full in both totals although it is stored once, giving 6
  // + 0 + 70,000 + 10,000,000 + 600,000 + 7 = 10,670,013 bytes.
  EXPECT_EQ(snapshot.total_files, 7u);
  EXPECT_EQ(snapshot.total_bytes, 6u + 70'000 + 2 * 5'000'000 + 600'000 + 7);
  EXPECT_FALSE(snapshot.segmented_manifest);
  // Reads the inventory back from disk and expects the same value as the one returned in memory,
  // so a later run can rely on the stored form.
  EXPECT_EQ(load_prepared(prepared->directory).value(), snapshot);
  // The duplicate file is stored once: every object file is listed once and nothing else is there.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(prepared->directory / "objects"),
                                                   {})),
            snapshot.objects.size());
  for (const ObjectDescriptor& d : snapshot.objects) {
    EXPECT_TRUE(read_validated_spool_object(prepared->directory, d).has_value()) << d.content_id;
  }
}

// At 100,000 bytes the content makes a single chunk. Stored once per file, it would bring the
// count to 3.
TEST_F(PrepareSnapshot, IdenticalFilesShareOneStoredObject) {
  const std::string content = test::pseudo_random_bytes(100'000, 5);
  test::write_file(source_ / "one", content);
  test::write_file(source_ / "two", content);
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->snapshot.objects.size(), 2u);  // the shared chunk and the manifest
}

TEST_F(PrepareSnapshot, APreparationOnAClockAnHourAheadIsDatedAndCheckedByThatClock) {
  test::write_file(source_ / "a.txt", "hello\n", 0600);
  ShiftedClock hour_ahead(3600);
  options_.clock = &hour_ahead;
  // Read from the shifted clock before the run starts, so a stamp from the same clock cannot be
  // lower. A stamp from the system clock would fall about 3,600 seconds short. Equality is allowed
  // because both may land in the same second.
  const UtcTime before = hour_ahead.wall_now();
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  const auto prepared_at = parse_rfc3339(prepared->snapshot.prepared_at);
  ASSERT_TRUE(prepared_at.has_value());
  EXPECT_GE(prepared_at->seconds, before.seconds);
}

TEST_F(PrepareSnapshot, AnEmptyFolderYieldsAManifestOnly) {
  observe();
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->snapshot.objects.size(), 1u);
  EXPECT_EQ(prepared->snapshot.total_files, 0u);
  EXPECT_TRUE(test::restore_prepared_snapshot(prepared->directory, keys_).empty());
  ASSERT_FALSE(events_.empty());
  // Comparing with an event that sets nothing but the phase also requires the remaining fields to
  // hold their defaults, so preparation starts with zero counts.
  EXPECT_EQ(events_.front(), PreparationProgress{.phase = kPhasePreflight});
  EXPECT_EQ(events_.back().phase, kPhaseFinalizing);
  EXPECT_EQ(events_.back().objects_prepared, 1u);
}

TEST_F(PrepareSnapshot, ReportsPhasesInOrderWithPreflightTotals) {
  test::write_file(source_ / "a", test::pseudo_random_bytes(300'000, 6));
  test::write_file(source_ / "b", "bb");
  observe();
  ASSERT_TRUE(prepare().has_value());
  // Runs of equal phases are folded into one entry, which keeps the test independent of how many
  // events a phase sends. The chunking and scanning pair appears twice because there are two
  // files, one after the other.
  std::vector<std::string_view> phases;
  for (const auto& e : events_) {
    if (phases.empty() || phases.back() != e.phase) phases.push_back(e.phase);
  }
  const std::vector<std::string_view> expected = {kPhasePreflight, kPhaseChunking, kPhaseScanning, kPhaseChunking,
                                                  kPhaseScanning, kPhaseFinalizing};
  EXPECT_EQ(phases, expected);
  // Searches from the back to get the final scanning event, where the running counts must have
  // reached the preflight totals: 300,000 + 2 = 300,002 bytes in 2 files.
  const PreparationProgress last_scan = *std::find_if(events_.rbegin(), events_.rend(),
                                                      [](const auto& e) { return e.phase == kPhaseScanning; });
  EXPECT_EQ(last_scan.files_scanned, 2u);
  EXPECT_EQ(last_scan.bytes_scanned, 300'002u);
  EXPECT_EQ(last_scan.total_files, 2u);
  EXPECT_EQ(last_scan.total_bytes, 300'002u);
  EXPECT_EQ(last_scan.objects_prepared, 2u);  // the chunk of "a" (300,000 bytes hold no cut) and of "b"
  EXPECT_EQ(events_.back().objects_prepared, 3u);  // and the manifest
  EXPECT_FALSE(std::any_of(events_.begin(), events_.end(), [](const auto& e) { return e.resumed_preparation; }));
}

TEST_F(PrepareSnapshot, ExclusionsSkipNamesAtAnyDepth) {
  std::filesystem::create_directories(source_ / "app" / "node_modules" / "pkg");
  std::filesystem::create_directories(source_ / "node_modules");
  test::write_file(source_ / "app" / "node_modules" / "pkg" / "index.js", "x");
  test::write_file(source_ / "app" / "main.js", "main");
  test::write_file(source_ / "app" / "scratch.tmp", "tmp");
  test::write_file(source_ / "cache-1", "c");
  test::write_file(source_ / "mycache", "kept");
  test::write_file(source_ / "a", "a*a matches a");
  // Patterns are matched against the whole name: "cache*" drops cache-1 but keeps mycache. In
  // "a*a" the leading and trailing letter may be the same one, so the file named "a" is dropped,
  // while "app" stays because it does not end in "a". An excluded directory takes its contents
  // with it.
  options_.exclusions = {"node_modules", "*.tmp", "cache*", "a*a"};
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value());
  const auto restored = test::restore_prepared_snapshot(prepared->directory, keys_);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : restored) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"app", "app/main.js", "mycache"}));
}

TEST_F(PrepareSnapshot, ASpoolInsideTheSourceIsNotRecorded) {
  test::write_file(source_ / "data", "data");
  // The opposite nesting, a source within the spool, is refused; this one is accepted and the
  // spool is skipped. Its parent "state" is an ordinary directory of the source and is therefore
  // still recorded, without the spool below it.
  spool_ = source_ / "state" / "spool";
  const auto first = prepare();
  ASSERT_TRUE(first.has_value()) << first.error().display();
  const auto second = prepare();  // the first snapshot now lies inside the source
  ASSERT_TRUE(second.has_value());
  const auto restored = test::restore_prepared_snapshot(second->directory, keys_);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : restored) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"data", "state"}));
}

TEST_F(PrepareSnapshot, RefusesSourcesThatCannotBeBackedUpSafely) {
  // One refused arrangement: arrange runs after the loop has rebuilt an empty source, and may
  // redirect source_ itself. The expected message is compared as well as the kind, because the
  // kind alone would not tell which rule refused the source.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"a file as source", [this] {
         test::write_file(dir_ / "file", "x");
         source_ = dir_ / "file";
       }, ErrorKind::InvalidInput, std::string(kSourceNotDirectory)},
      {"the spool as source", [this] {
         std::filesystem::create_directories(spool_);
         source_ = spool_;
       }, ErrorKind::InvalidInput, std::string(kSourceOverlapsSpool)},
      {"a source inside the spool", [this] {
         std::filesystem::create_directories(spool_ / "inner");
         source_ = spool_ / "inner";
       }, ErrorKind::InvalidInput, std::string(kSourceOverlapsSpool)},
      {"a name that is not UTF-8", [this] { test::write_file(source_ / "bad\xff", "x"); },
       ErrorKind::InvalidInput, unrepresentable_name_message("bad\xff")},
      {"a backslash", [this] { test::write_file(source_ / "back\\slash", "x"); },
       ErrorKind::InvalidInput, unrepresentable_name_message("back\\slash")},
      {"a path over 4,096 bytes", [this] {
         // Built level by level: the whole path is longer than the system accepts in one call.
         int fd = ::open(source_.c_str(), O_RDONLY | O_DIRECTORY);
         // Seventeen names of 250 bytes with 16 slashes between them make 17 * 250 + 16 = 4,266
         // bytes, above 4,096; sixteen levels would reach just 4,015. A single name stays below
         // the usual limit of 255, so the total length is what is refused.
         for (int i = 0; i < 17; ++i) {
           ASSERT_EQ(::mkdirat(fd, std::string(250, 'd').c_str(), 0700), 0);
           // The child is opened relative to its parent's descriptor, so the parent may be closed
           // only afterwards.
           const int next = ::openat(fd, std::string(250, 'd').c_str(), O_RDONLY | O_DIRECTORY);
           ::close(fd);
           fd = next;
         }
         ::close(fd);
       }, ErrorKind::InvalidInput, std::string(kPathOutOfBounds)},
      {"a line feed", [this] { test::write_file(source_ / "line\nbreak", "x"); },
       ErrorKind::InvalidInput, unrepresentable_name_message("line\nbreak")},
      {"a tab deeper down", [this] {
         // The message must carry the path relative to the source, "docs/tab\there", not just the
         // last name, so the user can find the entry.
         std::filesystem::create_directories(source_ / "docs");
         test::write_file(source_ / "docs" / "tab\there", "x");
       }, ErrorKind::InvalidInput, unrepresentable_name_message("docs/tab\there")},
      {"a DEL in a directory name", [this] { std::filesystem::create_directories(source_ / "del\x7f"); },
       ErrorKind::InvalidInput, unrepresentable_name_message("del\x7f")},
  };
  for (const Case& c : cases) {
    // The paths are reset before anything is removed or created, since an earlier case may have
    // pointed source_ at a file or into the spool. Resetting the options too keeps the cases
    // independent of their order.
    source_ = dir_ / "source";
    spool_ = dir_ / "state" / "spool";
    std::filesystem::remove_all(dir_ / "source");
    std::filesystem::remove_all(dir_ / "state");
    std::filesystem::create_directories(source_);
    options_ = {};
    c.arrange();
    const auto result = prepare();
    ASSERT_TRUE(result.has_error()) << c.what;
    EXPECT_EQ(result.error().kind(), c.kind) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().text(), c.message) << c.what;
    }
    // A refusal must not leave a snapshot directory behind. The path is spelled out from dir_ so
    // that the check does not depend on what a case did to the members.
    EXPECT_TRUE(test::snapshot_directories(dir_ / "state" / "spool").empty()) << c.what;
  }
}

// A source that is absent gives Io, whereas one that exists but is not a directory gives
// InvalidInput.
TEST_F(PrepareSnapshot, AMissingSourceIsAnIoError) {
  source_ = dir_ / "missing";
  EXPECT_EQ(prepare().error().kind(), ErrorKind::Io);
}

TEST_F(PrepareSnapshot, AFileChangedWhileItIsReadFailsAndLeavesNothing) {
  test::write_file(source_ / "growing", test::pseudo_random_bytes(3'000'000, 7));
  observe();
  on_event_ = [this](const PreparationProgress& e) -> Result<void> {
    // Waits until one object has been prepared, so the append lands after reading has begun.
    // fclose() flushes the text and closes the file before the walk continues, so the file has
    // already grown by then.
    if (e.phase == kPhaseChunking && e.objects_prepared == 1) {
      std::FILE* f = std::fopen((source_ / "growing").c_str(), "ab");
      std::fputs("appended", f);
      std::fclose(f);
    }
    return ok();
  };
  const auto result = prepare();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().text(), kSourceChanged);
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());
}

TEST_F(PrepareSnapshot, ADirectoryReplacedWhileItIsWalkedFails) {
  std::filesystem::create_directories(source_ / "a");
  test::write_file(source_ / "a" / "file", "content");
  observe();
  on_event_ = [this](const PreparationProgress& e) -> Result<void> {
    // While the walk is inside "a", another directory takes its name.
    if (e.phase == kPhaseChunking && !std::filesystem::exists(dir_ / "old-a")) {
      std::filesystem::rename(source_ / "a", dir_ / "old-a");
      // With the name in place again, merely looking up "a" would not reveal the swap; the walk
      // has to notice that it is a different directory.
      std::filesystem::create_directories(source_ / "a");
    }
    return ok();
  };
  const auto result = prepare();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().text(), kSourceChanged);
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());
}

TEST_F(PrepareSnapshot, ASourceMovedAwayDuringTheWalkFails) {
  test::write_file(source_ / "file", "content");
  observe();
  on_event_ = [this](const PreparationProgress& e) -> Result<void> {
    // The scanning event comes when the one file has been recorded, so the change that must be
    // noticed here is the loss of the source path, not a change in a file.
    if (e.phase == kPhaseScanning) std::filesystem::rename(source_, dir_ / "moved");
    return ok();
  };
  EXPECT_EQ(prepare().error().text(), kSourceChanged);
}

// The marker appears while the first file is being chunked. That no scanning event follows shows
// that the stop comes within a file and does not wait for its end.
TEST_F(PrepareSnapshot, TheCancelMarkerDuringTheWalkStopsItAndLeavesNoSnapshot) {
  test::write_file(source_ / "a", test::pseudo_random_bytes(2'000'000, 8));
  test::write_file(source_ / "b", "b");
  options_.cancel_marker = dir_ / "state" / "cancel-backup";
  observe();
  on_event_ = [this](const PreparationProgress& e) -> Result<void> {
    // The marker is an empty file: its existence is the signal, and its content plays no part.
    if (e.phase == kPhaseChunking) test::write_file(dir_ / "state" / "cancel-backup", "");
    return ok();
  };
  const auto result = prepare();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(result.error().display(), "The VQX backup was stopped by an authorized fleet command");
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());
  EXPECT_FALSE(saw_phase(kPhaseScanning));  // stopped before the first file was recorded
}

// The preflight reads no file, so only the look before each name can stop it
// at the next one.
TEST_F(PrepareSnapshot, TheCancelMarkerIsSeenBeforeTheNextName) {
  for (int i = 0; i < 50; ++i) test::write_file(source_ / ("f" + std::to_string(i)), "");
  options_.cancel_marker = dir_ / "state" / "cancel-backup";
  observe();
  std::uint64_t counted = 0;
  on_event_ = [&](const PreparationProgress& e) -> Result<void> {
    // Lets the opening preflight event, which has counted nothing yet, pass by. The marker is thus
    // created right after the first file is counted.
    if (e.phase != kPhasePreflight || e.files_scanned == 0) return ok();
    // Overwritten by later preflight events, so it stays at 1 only if none follows the marker. If
    // the walk noticed the marker one name late, this would read 2.
    counted = e.files_scanned;
    test::write_file(dir_ / "state" / "cancel-backup", "");
    return ok();
  };
  EXPECT_EQ(prepare().error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(counted, 1u);
}

// The observer's error must come back unchanged, down to its errno value, and the partly written
// snapshot must be gone.
TEST_F(PrepareSnapshot, AnObserverErrorEndsThePreparation) {
  test::write_file(source_ / "a", "a");
  observe();
  on_event_ = [](const PreparationProgress& e) -> Result<void> {
    if (e.phase == kPhaseScanning) return AgentError::io(ENOSPC, {});
    return ok();
  };
  EXPECT_EQ(prepare().error().os_error(), ENOSPC);
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());
}

// Starts with one finished snapshot of a two-file source. No observer is installed during that
// first run, so the events a test records belong to its own later runs.
class ReuseSnapshot : public PrepareSnapshot {
 protected:
  void SetUp() override {
    // The base step creates the source directory, so it has to come before the files are written.
    PrepareSnapshot::SetUp();
    test::write_file(source_ / "a", test::pseudo_random_bytes(1'500'000, 9));
    test::write_file(source_ / "b", "b");
    auto prepared = prepare(true);
    ASSERT_TRUE(prepared.has_value());
    first_ = std::move(prepared).value();
  }
  PreparedSnapshotLocation first_;
};

TEST_F(ReuseSnapshot, AnUnchangedFolderIsResumedWithoutReadingItAgain) {
  observe();
  const auto second = prepare(true);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->resumed);
  EXPECT_EQ(second->directory, first_.directory);
  EXPECT_EQ(second->snapshot, first_.snapshot);
  EXPECT_FALSE(saw_phase(kPhasePreflight));
  EXPECT_FALSE(saw_phase(kPhaseScanning));
  EXPECT_FALSE(saw_phase(kPhaseChunking));
  // Resuming sends one event more than the snapshot has objects, and the checks above show that no
  // walk took place.
  ASSERT_EQ(events_.size(), first_.snapshot.objects.size() + 1);
  // The last event reports the earlier totals as already scanned, 1,500,000 + 1 = 1,500,001 bytes.
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(events_.back(), (PreparationProgress{.phase = kPhaseResuming,
                                                 .files_scanned = 2,
                                                 .bytes_scanned = 1'500'001,
                                                 .objects_prepared = first_.snapshot.objects.size(),
                                                 .total_files = 2,
                                                 .total_bytes = 1'500'001,
                                                 .resumed_preparation = true}));
  EXPECT_EQ(test::snapshot_directories(spool_).size(), 1u);
}

// Nothing in the source has changed, so the flag alone decides: a second directory is made and the
// first one stays.
TEST_F(ReuseSnapshot, WithoutReuseAFreshSnapshotIsPrepared) {
  const auto second = prepare(false);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->resumed);
  EXPECT_NE(second->directory, first_.directory);
  EXPECT_EQ(test::snapshot_directories(spool_).size(), 2u);
}

TEST_F(ReuseSnapshot, ACorruptedObjectFileIsNeverReused) {
  const ObjectDescriptor& chunk = *std::find_if(first_.snapshot.objects.begin(), first_.snapshot.objects.end(),
                                                [](const auto& d) { return d.kind == "chunk"; });
  const auto path = first_.directory / "objects" / chunk.content_id;
  std::string bytes = test::read_file(path);
  // Flips one bit in the middle and keeps the length, so comparing sizes would not notice the
  // damage; the content has to be checked.
  bytes[bytes.size() / 2] ^= 0x40;
  test::write_file(path, bytes);
  const auto second = prepare(true);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->resumed);
  EXPECT_NE(second->directory, first_.directory);
  EXPECT_EQ(test::restore_prepared_snapshot(second->directory, keys_), test::list_source_tree(source_));
  // The rejected candidate is younger than 30 minutes, so it is left for now.
  EXPECT_TRUE(std::filesystem::exists(first_.directory));
}

TEST_F(ReuseSnapshot, TamperedInventoriesAreNeverReused) {
  // Each case rewrites the candidate so that every file still matches its inventory entry (size and
  // SHA-256): only decryption or the manifest graph can tell.
  struct Case {
    const char* what;
    std::function<void(PreparedSnapshot&)> tamper;
  };
  // Puts an object into the candidate's directory and makes the inventory agree with it. If the
  // content id is already listed, the entry is replaced; otherwise one is appended. Removing the
  // file first is harmless when it does not exist, so both cases share this path.
  const auto rewrite_object = [this](PreparedSnapshot& s, const ProtectedObject& object) {
    const auto at = std::find_if(s.objects.begin(), s.objects.end(),
                                 [&](const auto& d) { return d.content_id == object.content_id().to_hex(); });
    const auto path = first_.directory / "objects" / object.content_id().to_hex();
    std::filesystem::remove(path);
    const ObjectDescriptor stored = store_object(first_.directory / "objects", object).value();
    if (at != s.objects.end()) *at = stored;
    else s.objects.push_back(stored);
  };
  // The span does not own its bytes. That is fine here because the callers pass string literals,
  // which live for the whole program.
  const auto bytes = [](std::string_view text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const Case cases[] = {
      {"a chunk sealed under another repository key",
       [&](PreparedSnapshot& s) {
         const auto chunk = std::find_if(s.objects.begin(), s.objects.end(), [](const auto& d) { return d.kind == "chunk"; });
         // Keeps the real chunk's content id while the payload and the key differ. The name still
         // fits the manifest, so the forgery shows only when the object is opened with the
         // repository's own keys.
         const ContentId id = ContentId::parse(chunk->content_id).value();
         rewrite_object(s, protect_object(test::test_keys(99), ObjectKind::Chunk, id, bytes("forged"),
                                          kStandardCompressionPolicy).value());
       }},
      {"an extra object the manifest does not list",
       [&](PreparedSnapshot& s) {
         // Sealed with the right keys, so it opens correctly. What gives it away is that the
         // inventory holds an object the manifest does not refer to.
         rewrite_object(s, protect_chunk(keys_, bytes("not in the manifest"), kStandardCompressionPolicy).value());
       }},
      {"an object the manifest lists is missing from the inventory",
       [&](PreparedSnapshot& s) {
         // Drops just the inventory entry; the object's file stays in the directory. The inventory
         // must therefore be compared with the manifest in this direction too.
         s.objects.erase(std::find_if(s.objects.begin(), s.objects.end(), [](const auto& d) { return d.kind == "chunk"; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Works on a copy of the inventory, while the object files are changed in place on disk. That
    // is why the candidate is rebuilt at the end of the round.
    PreparedSnapshot tampered = first_.snapshot;
    c.tamper(tampered);
    std::filesystem::remove(first_.directory / "snapshot.json");
    ASSERT_TRUE(write_inventory(first_.directory / "snapshot.json", tampered, utc_now()).has_value());
    ASSERT_TRUE(load_prepared(first_.directory).has_value());  // it still loads: only verification refuses it
    const auto second = prepare(true);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->resumed);
    // The fresh snapshot is intact and would be resumed in the next round, hiding whether the
    // tampered one had been refused.
    std::filesystem::remove_all(second->directory);
    // Restore the candidate for the next case.
    std::filesystem::remove_all(first_.directory);
    // Reuse is off so that a new candidate is certain to be made. The helpers reach first_ through
    // this, so after the assignment they act on the new directory.
    auto again = prepare(false);
    ASSERT_TRUE(again.has_value());
    first_ = std::move(again).value();
  }
}

TEST_F(ReuseSnapshot, ChangedSettingsOrAMovedFolderLeadToAFreshPreparation) {
  // No file here matches "*.tmp", so the recorded tree would be the same. A change in the settings
  // alone is enough to prevent reuse.
  options_.exclusions = {"*.tmp"};
  const auto other_profile = prepare(true);
  ASSERT_TRUE(other_profile.has_value());
  EXPECT_FALSE(other_profile->resumed);

  // Back to the original settings, so that the folder's identity is the one thing that differs
  // from the first snapshot.
  options_.exclusions = {};
  // Renaming instead of deleting keeps the old inode in use, so the new directory cannot be given
  // the same inode number by chance.
  std::filesystem::rename(source_, dir_ / "moved");
  std::filesystem::create_directories(source_);  // same path, new inode
  std::filesystem::copy(dir_ / "moved", source_, std::filesystem::copy_options::recursive);
  const auto new_inode = prepare(true);
  ASSERT_TRUE(new_inode.has_value());
  EXPECT_FALSE(new_inode->resumed);
}

TEST_F(ReuseSnapshot, ASnapshotOlderThan24HoursIsNotReusedAndIsCleanedUp) {
  // A preparation dated 25 hours ago.
  std::filesystem::remove_all(first_.directory);
  ShiftedClock day_behind(-25 * 3600);
  options_.clock = &day_behind;
  const auto old = prepare(true);
  ASSERT_TRUE(old.has_value());
  // Back on the real clock, the stored date lies 25 hours in the past, one hour beyond the limit.
  // The missing resuming phase shows that the old snapshot is ruled out by age before its objects
  // are verified.
  options_.clock = &system_clock();
  observe();
  const auto fresh = prepare(true);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->resumed);
  EXPECT_FALSE(saw_phase(kPhaseResuming));
  EXPECT_FALSE(std::filesystem::exists(old->directory));
}

// Cancelling during verification must end the whole call. Treating it like a failed check would
// start a fresh preparation instead.
TEST_F(ReuseSnapshot, CancellationDuringVerificationStopsTheSearch) {
  options_.cancel_marker = dir_ / "cancel-backup";
  observe();
  on_event_ = [this](const PreparationProgress& e) -> Result<void> {
    if (e.phase == kPhaseResuming) test::write_file(dir_ / "cancel-backup", "");
    return ok();
  };
  const auto result = prepare(true);
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(std::filesystem::exists(first_.directory));  // a cancelled check rejects nothing
}

// The estimate is 7 for the path (5 characters and 2 quotation marks), 512 for the file and 128
// for each started block of 262,144 bytes. 1,000,000 bytes start 4 blocks, so 7 + 512 + 4 * 128 =
// 1,031.
TEST(PreflightEntries, EstimatesA1000000ByteFileAt1031Bytes) {
  TempDir dir;
  test::write_file(dir / "a.txt", std::string(1'000'000, 'a'));
  const auto root = SourceRoot::open(dir.path()).value();
  WalkContext context;
  PreflightTotals totals;
  ASSERT_TRUE(preflight_entries(root.fd(), root.identity(), "", context, totals).has_value());
  EXPECT_EQ(totals, (PreflightTotals{.files = 1, .bytes = 1'000'000, .manifest_estimate = 1'031}));
}

TEST(PreflightEntries, CountsFilesAndDirectoriesButNotLinksOrExclusions) {
  TempDir dir;
  std::filesystem::create_directories(dir / "d" / "skip");
  test::write_file(dir / "d" / "x", "12");
  test::write_file(dir / "d" / "skip" / "y", "123");
  test::write_file(dir / "q\"", "");  // an escaped quotation mark counts twice
  std::filesystem::create_symlink(dir / "d" / "x", dir / "link");
  const auto root = SourceRoot::open(dir.path()).value();
  WalkContext context;
  // Excluding "skip" removes the directory and the 3-byte file inside it from the totals, which
  // leaves one directory and the 2 bytes of "x".
  context.exclusions = {"skip"};
  PreflightTotals totals;
  ASSERT_TRUE(preflight_entries(root.fd(), root.identity(), "", context, totals).has_value());
  // "d": 3 + 256; "d/x": 5 + 512 + 128; "q\"": 5 + 512 (no chunk for an empty file).
  EXPECT_EQ(totals,
            (PreflightTotals{.files = 2, .bytes = 2, .manifest_estimate = 259 + 645 + 517, .directories = 1}));
  // The boundary of a block: exactly 262,144 bytes count as one, and a single byte more adds a
  // second 128.
  EXPECT_EQ(file_manifest_estimate(7, 262'144), 7u + 512 + 128);
  EXPECT_EQ(file_manifest_estimate(7, 262'145), 7u + 512 + 256);
}

// A small ceiling: the walk hands its new objects on in segments of about
// the ceiling, each while its files are all still in the spool, and removes
// them once handed on; the snapshot lists every object, and with the handed
// on ones put back it restores the source.
TEST_F(PrepareSnapshot, NewObjectsBeyondTheCeilingAreHandedOnInSegments) {
  // Different seeds keep the files from sharing chunks, and random bytes hardly compress. About
  // 12,000,000 bytes therefore reach the spool, nearly three times the smallest segment of
  // 4,202,496.
  for (int i = 0; i < 12; ++i) {
    test::write_file(source_ / ("big" + std::to_string(i)),
                     test::pseudo_random_bytes(1'000'000, static_cast<std::uint32_t>(100 + i)));
  }
  std::map<std::string, std::string> handed_on;  // content id -> encoded bytes
  std::vector<std::size_t> segments;
  constexpr std::uint64_t kLeast = 4'198'400 + 4096;  // a segment is never smaller than one largest object
  options_.spool_ceiling = 0;
  std::set<std::string> fingerprints;
  // The files must be read inside the callback, because they are removed from the spool once it
  // has returned. The copies kept here are what makes the later restore possible.
  options_.segment_sink = [&](const SpoolSegment& segment) -> Result<void> {
    fingerprints.emplace(segment.source_fingerprint);
    std::uint64_t blocks = 0;
    for (const ObjectDescriptor& d : segment.objects) {
      handed_on.emplace(d.content_id,
                        test::read_file(segment.snapshot_directory / kObjectsDirectoryName / d.content_id));
      blocks += spool_blocks_bytes(d.encoded_length);
    }
    EXPECT_GE(blocks, kLeast);
    // A segment goes out once it reaches the minimum, so before its last object it was still
    // below. That object adds at most 4,198,400 + 4,096, which puts the sum under 8,404,992.
    EXPECT_LT(blocks, kLeast + 4'198'400 + 4096);
    segments.push_back(segment.objects.size());
    return ok();
  };
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_GE(segments.size(), 2u);
  // Each segment names the source it was prepared from.
  EXPECT_EQ(fingerprints, std::set<std::string>{prepared->snapshot.source_fingerprint});
  const std::filesystem::path objects = prepared->directory / kObjectsDirectoryName;
  // A handed-on object is gone from the directory but still listed in the snapshot. Writing the
  // bytes back under the same id completes the directory for the restore.
  for (const auto& [id, bytes] : handed_on) {
    EXPECT_FALSE(std::filesystem::exists(objects / id)) << id;
    EXPECT_NE(prepared->snapshot.find_object(id), nullptr) << id;
    test::write_file(objects / id, bytes);
  }
  EXPECT_EQ(test::restore_prepared_snapshot(prepared->directory, keys_), test::list_source_tree(source_));
}

// New objects that fit in one segment's budget stay in the spool: nothing is
// handed on, and every object the snapshot lists is still there.
TEST_F(PrepareSnapshot, NewObjectsWithinTheBudgetAreNotHandedOn) {
  for (int i = 0; i < 6; ++i) {
    test::write_file(source_ / ("big" + std::to_string(i)),
                     test::pseudo_random_bytes(1'000'000, static_cast<std::uint32_t>(200 + i)));
  }
  std::size_t handed_on = 0;
  // 64 MiB leaves ample room for six files of 1,000,000 bytes. Their sum would exceed the smallest
  // segment, so it is the ceiling that keeps them in the spool. The sink is installed all the
  // same, so a wrongly sent segment would be counted.
  options_.spool_ceiling = 64ull << 20;
  options_.segment_sink = [&](const SpoolSegment&) -> Result<void> {
    ++handed_on;
    return ok();
  };
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_EQ(handed_on, 0u);
  for (const auto& d : prepared->snapshot.objects) {
    EXPECT_TRUE(std::filesystem::exists(prepared->directory / kObjectsDirectoryName / d.content_id)) << d.content_id;
  }
}

// A sink that fails ends the preparation with its error, and nothing is left behind.
TEST_F(PrepareSnapshot, ASegmentThatCannotBeHandedOnFailsThePreparation) {
  for (int i = 0; i < 6; ++i) {
    test::write_file(source_ / ("big" + std::to_string(i)),
                     test::pseudo_random_bytes(1'000'000, static_cast<std::uint32_t>(i)));
  }
  // With a ceiling of 0 the minimum segment size applies, and about 6,000,000 bytes are enough to
  // reach it, so the sink is called.
  options_.spool_ceiling = 0;
  options_.segment_sink = [](const SpoolSegment&) -> Result<void> {
    // No cancel marker is configured in this test, so a cancelled result can come only from the
    // sink.
    return AgentError::cancelled();
  };
  EXPECT_EQ(prepare().error(), AgentError::cancelled());
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());
}

}  // namespace
}  // namespace vqx
