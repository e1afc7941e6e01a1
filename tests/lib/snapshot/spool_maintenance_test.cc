/*
 * Tests the upkeep around a snapshot spool: freshness of a prepared snapshot, free space,
 * fingerprints, cancellation and the cleanup of old directories. The cleanup tests build snapshot
 * directories in a temporary spool, set their modification times relative to the fixed kNow, run
 * cleanup_interrupted_spool with that same time and check which paths are left. Their outcome
 * depends on three things: preparedAt if the snapshot has one, otherwise the directory's age, and
 * whether a claim is held on the directory. Claims must be taken before the cleanup and kept until
 * it has run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "crypto/sha256.h"
#include "snapshot/cancel_check.h"
#include "snapshot/fingerprints.h"
#include "snapshot/prepared_snapshot.h"
#include "snapshot/resume_metadata.h"
#include "snapshot/spool_capacity.h"
#include "snapshot/spool_cleanup.h"
#include "snapshot/spool_layout.h"
#include "snapshot_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx {
namespace {

using test::TempDir;

// The 500 nanoseconds leave room to subtract one nanosecond below without the field going
// negative.
constexpr UtcTime kNow{.seconds = 1'767'608'430, .nanoseconds = 500};  // 2026-01-05T10:20:30.0000005Z

// A negative count gives a later time: -1 means one second ahead. The nanoseconds are carried over
// unchanged.
UtcTime seconds_before(UtcTime time, std::int64_t seconds) {
  return UtcTime{.seconds = time.seconds - seconds, .nanoseconds = time.nanoseconds};
}

void set_modified(const std::filesystem::path& path, UtcTime time) {
  const struct timespec times[2] = {{.tv_sec = time.seconds, .tv_nsec = time.nanoseconds},
                                    {.tv_sec = time.seconds, .tv_nsec = time.nanoseconds}};
  // AT_SYMLINK_NOFOLLOW makes the call act on the path itself, even if it is a link. Call this
  // after filling a directory, since adding an entry updates the directory's modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PreparedSnapshotIsFresh, CountsExactly24HoursAsFresh) {
  EXPECT_TRUE(prepared_snapshot_is_fresh(format_rfc3339(kNow), kNow));
  EXPECT_TRUE(prepared_snapshot_is_fresh(format_rfc3339(seconds_before(kNow, 86'400)), kNow));
  UtcTime just_over = seconds_before(kNow, 86'400);
  // One nanosecond past 24 hours must already count as stale. This works only if format_rfc3339
  // keeps nanoseconds; otherwise this text would equal the one accepted just above.
  just_over.nanoseconds -= 1;
  EXPECT_FALSE(prepared_snapshot_is_fresh(format_rfc3339(just_over), kNow));
  EXPECT_FALSE(prepared_snapshot_is_fresh(format_rfc3339(seconds_before(kNow, -1)), kNow));  // in the future
  EXPECT_FALSE(prepared_snapshot_is_fresh("", kNow));
  EXPECT_FALSE(prepared_snapshot_is_fresh("2026-01-05", kNow));
}

TEST(SpoolCapacity, RequiresTheDataWithMarginsAndA320MiBReserve) {
  EXPECT_EQ(spool_capacity_required(0, 0, 0), 335'544'320u);
  // The sum is the first argument plus a twentieth (50,000), 4,096 for each of the 2 items, the
  // third argument plus a twentieth rounded down (1,031 / 20 = 51), and the fixed 320 MiB reserve.
  EXPECT_EQ(spool_capacity_required(1'000'000, 2, 1'031), 1'000'000u + 50'000 + 8'192 + 1'031 + 51 + 335'544'320);
  // Overflow must stop at the maximum. A wrapped sum would be small and let a full volume pass.
  // The next case overflows through the multiplication by 4,096.
  EXPECT_EQ(spool_capacity_required(UINT64_MAX, 1, 0), UINT64_MAX);
  EXPECT_EQ(spool_capacity_required(0, UINT64_MAX / 1000, 0), UINT64_MAX);
}

TEST(SpoolCapacity, AVolumeWith100MiBFreeFailsEvenForAnEmptyFolder) {
  const auto result = check_spool_capacity(100ull * 1'048'576, spool_capacity_required(0, 0, 0));
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Message);
  EXPECT_EQ(result.error().display(),
            "VQX needs at least 320 MiB of free spool space for this encrypted backup; 100 MiB is available");
  // Required rounds up, available rounds down.
  EXPECT_EQ(check_spool_capacity(1'048'575, 1'048'577).error().display(),
            "VQX needs at least 2 MiB of free spool space for this encrypted backup; 0 MiB is available");
  // Having exactly the required amount is enough.
  EXPECT_TRUE(check_spool_capacity(335'544'320, 335'544'320).has_value());
}

TEST(SpoolCapacity, QueriesTheSpoolVolume) {
  TempDir dir;
  // Even an empty request includes the reserve, so the volume with the temporary directory needs
  // at least 320 MiB free for this test to pass.
  EXPECT_TRUE(ensure_spool_capacity(dir.path(), 0, 0, 0).has_value());
  EXPECT_EQ(ensure_spool_capacity(dir / "missing", 0, 0, 0).error().kind(), ErrorKind::Io);
  // The explicit length 8 keeps the zero byte inside the path. A system call would stop there and
  // look at /tmp/a instead.
  EXPECT_EQ(ensure_spool_capacity(std::string("/tmp/a\0b", 8), 0, 0, 0).error().text(), kInvalidSpoolPath);
  EXPECT_EQ(ensure_spool_capacity(dir.path(), UINT64_MAX, 0, 0).error().kind(), ErrorKind::Message);
}

TEST(PreparationProfile, HashesThePatternsInOrderWithTerminators) {
  // The length 25 counts the 24 characters of the label and its zero byte, which a string_view
  // built without a length would drop. The second text adds 13 and 6 bytes, giving 44.
  EXPECT_EQ(preparation_profile({}), sha256_hex(std::string_view("vqx-agent-preparation-v2\0", 25)));
  EXPECT_EQ(preparation_profile({"node_modules", "*.tmp"}),
            sha256_hex(std::string_view("vqx-agent-preparation-v2\0node_modules\0*.tmp\0", 44)));
  EXPECT_NE(preparation_profile({"a", "b"}), preparation_profile({"b", "a"}));
  // The terminator keeps pattern boundaries apart: one pattern gives ab and a zero byte, two give
  // a, zero, b, zero. Joined without it, both would hash the same bytes.
  EXPECT_NE(preparation_profile({"ab"}), preparation_profile({"a", "b"}));
}

TEST(SourceFingerprint, BindsPathDeviceAndInodeUnderTheRepositoryKey) {
  const RepositoryKeys keys = test::test_keys();
  const std::string fingerprint = source_fingerprint(keys, "/Users/a/Documents", 16'777'220, 1234);
  // After the repeat call, each comparison changes one input: inode, path, device, then the keys.
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint, source_fingerprint(keys, "/Users/a/Documents", 16'777'220, 1234));
  EXPECT_NE(fingerprint, source_fingerprint(keys, "/Users/a/Documents", 16'777'220, 1235));
  EXPECT_NE(fingerprint, source_fingerprint(keys, "/Users/a/Document", 16'777'220, 1234));
  EXPECT_NE(fingerprint, source_fingerprint(keys, "/Users/a/Documents", -1, 1234));
  EXPECT_NE(fingerprint, source_fingerprint(test::test_keys(8), "/Users/a/Documents", 16'777'220, 1234));

  // The layout of the digested bytes, spelled out: a negative device is sign-extended.
  std::string bound("vqx-agent-source-binding-v2\0", 28);
  // The path's length comes first as eight bytes, lowest byte first, so 2 is 02 followed by seven
  // zeros. The device and inode that follow are eight bytes wide as well, with -1 stored as eight
  // ff bytes.
  bound += std::string("\x02\0\0\0\0\0\0\0", 8) + "/s";
  bound += std::string(8, '\xff');
  bound += std::string("\x05\0\0\0\0\0\0\0", 8) + "directory";
  const Sha256Digest digest = sha256(bound);
  // The digest is not used directly; it passes through keyed_content_id, so the same folder gives
  // different fingerprints under different repository keys.
  EXPECT_EQ(source_fingerprint(keys, "/s", -1, 5), keyed_content_id(keys, ContentIdLabel::Chunk, digest).to_hex());
}

TEST(EnsureNotCancelled, StopsOnlyWhenTheMarkerExists) {
  TempDir dir;
  // Without a marker path there is nothing to check, and the call succeeds.
  EXPECT_TRUE(ensure_not_cancelled(std::nullopt).has_value());
  EXPECT_TRUE(ensure_not_cancelled(dir / "cancel-backup").has_value());
  // An empty file is enough, as its presence is the signal.
  test::write_file(dir / "cancel-backup", "");
  const auto result = ensure_not_cancelled(dir / "cancel-backup");
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(result.error().display(), "The VQX backup was stopped by an authorized fleet command");
}

TEST(EnsureNotCancelled, OnlyARegularFileIsTheMarker) {
  TempDir dir;
  // Creating the nested folder makes cancel-backup itself a directory, which must not stop a
  // backup.
  std::filesystem::create_directories(dir / "cancel-backup" / "inside");
  EXPECT_TRUE(ensure_not_cancelled(dir / "cancel-backup").has_value());
  // A link to a regular file still counts: presence is tested through links.
  test::write_file(dir / "request", "");
  std::filesystem::create_symlink(dir / "request", dir / "linked-marker");
  EXPECT_EQ(ensure_not_cancelled(dir / "linked-marker").error().kind(), ErrorKind::Cancelled);
}

class SpoolCleanup : public ::testing::Test {
 protected:
  // A snapshot directory with only an objects folder: an interrupted preparation.
  std::filesystem::path interrupted(const std::string& name, std::int64_t age_seconds) {
    const auto directory = dir_ / name;
    std::filesystem::create_directories(directory / "objects");
    // Set last, because creating the objects folder has just updated the directory's time.
    set_modified(directory, seconds_before(kNow, age_seconds));
    return directory;
  }

  // A prepared snapshot whose preparedAt lies `age_seconds` back (empty text when negative).
  std::filesystem::path prepared(const std::string& name, std::int64_t age_seconds, std::int64_t directory_age) {
    const auto directory = dir_ / name;
    std::filesystem::create_directories(directory);
    PreparedSnapshot s;
    s.snapshot_id = name;
    s.manifest_id = std::string(64, 'a');
    // The manifest is the only object listed, and no object file is written for it. The inventory
    // alone makes the directory count as prepared.
    s.objects = {ObjectDescriptor{.content_id = s.manifest_id, .kind = "manifest", .encoded_length = 9,
                                  .sha256 = std::string(64, 'b')}};
    if (age_seconds >= 0) {
      s.prepared_at = format_rfc3339(seconds_before(kNow, age_seconds));
      // The three fields are filled along with preparedAt because validation refuses a snapshot in
      // which just some of them are set.
      s.source_fingerprint = s.source_state_fingerprint = s.preparation_profile = std::string(64, 'c');
    }
    EXPECT_TRUE(write_inventory(directory / "snapshot.json", s, kNow).has_value());
    if (age_seconds >= 0) {
      EXPECT_TRUE(write_resume_metadata(directory / "resume.json", ResumeMetadata::from_prepared(s)).has_value());
    }
    // Writing the documents changed the directory's time, so it is set after them.
    set_modified(directory, seconds_before(kNow, directory_age));
    return directory;
  }

  TempDir dir_;
};

TEST_F(SpoolCleanup, RemovesInterruptedPreparationsAfter30MinutesEvenWhileClaimed) {
  const auto old = interrupted("0123456789abcdef0123456789abcdef", 31 * 60);
  const auto young = interrupted("fedcba9876543210fedcba9876543210", 29 * 60);
  // Both directories are claimed, so age alone separates them: 31 minutes goes, 29 stays. Without
  // its claim the younger one would count as abandoned and be removed too.
  const auto old_claim = claim_snapshot_directory(old);
  const auto young_claim = claim_snapshot_directory(young);
  ASSERT_TRUE(old_claim.has_value() && young_claim.has_value());
  ASSERT_TRUE(cleanup_interrupted_spool(dir_.path(), std::nullopt, kNow).has_value());
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(young));
}

TEST_F(SpoolCleanup, RemovesAnUnfinishedPreparationAtOnceWhenItsPreparationNoLongerRuns) {
  // Two directories share an age of 60 seconds and differ only in the claim. The third is
  // unclaimed but one second old, so the grace period for a new directory lies between those ages.
  const auto abandoned = interrupted("0123456789abcdef0123456789abcdef", 60);
  const auto running = interrupted("fedcba9876543210fedcba9876543210", 60);
  const auto just_made = interrupted("11111111111111111111111111111111", 1);
  const auto claim = claim_snapshot_directory(running);
  ASSERT_TRUE(claim.has_value());
  // The question is asked by the process that holds the claim, so a claim must be visible there as
  // well.
  EXPECT_FALSE(snapshot_directory_abandoned(running));
  ASSERT_TRUE(cleanup_interrupted_spool(dir_.path(), std::nullopt, kNow).has_value());
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(just_made));  // created an instant ago: its claim may still be coming
}

TEST_F(SpoolCleanup, RemovesPreparedSnapshotsAfter24Hours) {
  // Directory times are set against preparedAt: the stale snapshot sits in a brand new directory,
  // and the one exactly 24 hours old in a directory two days old.
  const auto stale = prepared("00000000000000000000000000000001", 86'401, 0);
  const auto day_old = prepared("00000000000000000000000000000002", 86'400, 2 * 86'400);
  // Without preparedAt the directory's age decides, with the same 30-minute limit as for an
  // interrupted preparation. The younger one is claimed below so that it cannot be removed as
  // abandoned.
  const auto undated_old = prepared("00000000000000000000000000000003", -1, 31 * 60);
  const auto undated_young = prepared("00000000000000000000000000000004", -1, 29 * 60);
  const auto undated_young_claim = claim_snapshot_directory(undated_young);
  ASSERT_TRUE(undated_young_claim.has_value());
  ASSERT_TRUE(cleanup_interrupted_spool(dir_.path(), std::nullopt, kNow).has_value());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(day_old));  // preparedAt decides, not the directory time
  EXPECT_FALSE(std::filesystem::exists(undated_old));
  EXPECT_TRUE(std::filesystem::exists(undated_young));
}

TEST_F(SpoolCleanup, LeavesEverythingElseAlone) {
  const auto other_name = dir_ / "not-a-snapshot";
  std::filesystem::create_directories(other_name);
  set_modified(other_name, seconds_before(kNow, 10 * 86'400));
  const auto file = dir_ / "0123456789abcdef0123456789abcdef";
  test::write_file(file, "a file with a snapshot name");
  set_modified(file, seconds_before(kNow, 10 * 86'400));
  // The target's name is not a valid snapshot name, so cleanup could reach it only by following
  // the link below, whose name is valid.
  const auto target = interrupted("target-of-a-link", 10 * 86'400);
  const auto link = dir_ / "fedcba9876543210fedcba9876543210";
  std::filesystem::create_directory_symlink(target, link);
  // A negative age puts the modification time one hour after kNow. Such a directory is kept
  // although nobody claims it.
  const auto future = interrupted("11111111111111111111111111111111", -3600);

  ASSERT_TRUE(cleanup_interrupted_spool(dir_.path(), std::nullopt, kNow).has_value());
  EXPECT_TRUE(std::filesystem::exists(other_name));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(target));
  // Tests the link itself; exists would follow it and report on the target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(future));
}

TEST_F(SpoolCleanup, StopsWhenCancelled) {
  // At 31 minutes this directory would be removed by a normal run, so its survival shows that the
  // cancellation took effect before any removal.
  const auto old = interrupted("0123456789abcdef0123456789abcdef", 31 * 60);
  test::write_file(dir_ / "cancel", "");
  EXPECT_EQ(cleanup_interrupted_spool(dir_.path(), dir_ / "cancel", kNow).error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(std::filesystem::exists(old));
}

}  // namespace
}  // namespace vqx
