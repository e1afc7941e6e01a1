// The spool and the state documents on a small file system of their own (a
// tmpfs mounted by the test, resized as the cases need): the capacity check
// refuses before anything is written, a volume that fills up in the middle of
// the walk leaves no half-written snapshot and no damaged document, and the
// next preparation after space is freed succeeds, and a backup asks room only
// for what it stores, not for files its index vouches for. Skipped where mounting is
// not allowed (it needs root with CAP_SYS_ADMIN).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "os/private_file.h"
#include "snapshot/file_index_session.h"
#include "snapshot/prepare_snapshot.h"
#include "snapshot_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx {
namespace {

using test::TempDir;

constexpr PrivateFileMessages kMessages{.unsafe = "unsafe", .too_large = "too large"};

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(volume_);
    if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0) {
      GTEST_SKIP() << "mounting a small file system is not allowed here (needs root with CAP_SYS_ADMIN); "
                      "the full-disk cases are skipped";
    }
    mounted_ = true;
    std::filesystem::create_directories(source_);
    for (int i = 0; i < 3; ++i) {
      test::write_file(source_ / ("file" + std::to_string(i)), test::pseudo_random_bytes(3'000'000, 40 + i));
    }
  }
  void TearDown() override {
    if (mounted_) ::umount2(volume_.c_str(), MNT_DETACH);
  }

  void resize(const std::string& size) const {
    ASSERT_EQ(::mount("tmpfs", volume_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()), 0);
  }

  // Takes every free byte of the volume but `leave`, in a file named `filler`.
  void fill_volume(const std::filesystem::path& filler, off_t leave = 0) const {
    struct statvfs stats {};
    ASSERT_EQ(::statvfs(volume_.c_str(), &stats), 0);
    const off_t free_bytes = static_cast<off_t>(stats.f_bavail) * static_cast<off_t>(stats.f_frsize);
    ASSERT_GT(free_bytes, leave);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, free_bytes - leave), 0);
    ::close(fd);
  }

  Result<PreparedSnapshotLocation> prepare() {
    return prepare_snapshot_controlled(source_, spool_, test::test_secret(), options_, false);
  }

  Result<void> save_settings_document(std::string_view text) const {
    return save_document_atomic(state_ / "settings.json", text, {.stem = "settings", .invalid_path_message = "bad"});
  }

  TempDir dir_;
  std::filesystem::path volume_ = dir_ / "volume";
  std::filesystem::path state_ = volume_ / "state";
  std::filesystem::path spool_ = state_ / "spool";
  std::filesystem::path filler_ = volume_ / "filler";
  std::filesystem::path source_ = dir_ / "source";
  PreparationOptions options_;
  bool mounted_ = false;
};

TEST_F(FullDisk, TheCapacityCheckRefusesBeforeAnythingIsWritten) {
  const auto result = prepare();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Message);
  EXPECT_TRUE(result.error().text().starts_with("VQX needs at least ")) << result.error().text();
  EXPECT_TRUE(result.error().text().ends_with(" MiB is available")) << result.error().text();
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());
}

TEST_F(FullDisk, AVolumeThatFillsUpMidWalkLeavesNothingHalfWrittenAndTheNextRunSucceeds) {
  resize("400m");  // above the 320 MiB reserve, so the capacity check lets the walk start
  ASSERT_TRUE(save_settings_document("{\"version\":1}").has_value());
  options_.observer = [this](const PreparationProgress& event) -> Result<void> {
    if (event.phase == kPhaseChunking && !std::filesystem::exists(filler_)) fill_volume(filler_);
    return ok();
  };
  const auto failed = prepare();
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  EXPECT_EQ(failed.error().os_error(), ENOSPC);
  EXPECT_TRUE(test::snapshot_directories(spool_).empty());

  // A document saved while the volume is full (again: the failed preparation freed what it
  // had written) is refused, and the old one stays whole.
  fill_volume(volume_ / "second filler");
  EXPECT_TRUE(save_settings_document(std::string(64 * 1024, ' ') + "{\"version\":2}").has_error());
  EXPECT_EQ(read_private_file(state_ / "settings.json", 1024, kMessages).value(), "{\"version\":1}\n");

  std::filesystem::remove(filler_);
  std::filesystem::remove(volume_ / "second filler");
  options_.observer = nullptr;
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_EQ(test::restore_prepared_snapshot(prepared->directory, test::test_keys()), test::list_source_tree(source_));
}

// The source's three files of 3,000,000 bytes need 9.5 MB of room beside the
// 320 MiB reserve when read; once its index vouches for them, a re-backup
// needs the reserve and its manifest only, and a changed file asks room for
// itself alone, in the same words when it is short.
TEST_F(FullDisk, ABackupAsksRoomOnlyForWhatItStores) {
  resize("360m");
  test::ShiftedClock clock(30);  // ahead, so the files just written are not too recent for the index
  options_.clock = &clock;
  options_.use_file_index = true;
  const auto first = prepare();
  ASSERT_TRUE(first.has_value()) << first.error().display();
  const SecretBytes index_key = derive_file_index_key(test::test_keys()).value();
  ASSERT_TRUE(commit_file_index(first->directory,
                                file_index_path(first->directory.parent_path(), first->snapshot.source_fingerprint),
                                index_key, "target-a")
                  .has_value());
  std::filesystem::remove_all(first->directory);

  constexpr off_t kMebibyte = 1'048'576;
  fill_volume(filler_, 323 * kMebibyte);
  const auto unchanged = prepare();
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().display();
  std::filesystem::remove_all(unchanged->directory);

  // One file rewritten: 3,000,000 bytes, 5 % of them, 4,096 for the file, each
  // file's manifest estimate (7 + 512 + 12 × 128) with 5 %, and the reserve: 323.02 MiB.
  test::write_file(source_ / "file0", test::pseudo_random_bytes(3'000'000, 77));
  const auto short_of_room = prepare();
  ASSERT_TRUE(short_of_room.has_error());
  EXPECT_EQ(short_of_room.error().display(),
            "VQX needs at least 324 MiB of free spool space for this encrypted backup; 323 MiB is available");
  std::filesystem::remove(filler_);
  fill_volume(filler_, 324 * kMebibyte);
  const auto changed = prepare();
  ASSERT_TRUE(changed.has_value()) << changed.error().display();
}

}  // namespace
}  // namespace vqx
