#include "agent/backup/backup_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "agent/backup/backup_lock.h"
#include "agent/backup/cancel_marker.h"
#include "settings/backup_records.h"
#include "snapshot/cancel_check.h"
#include "support/temp_dir.h"

namespace vqx::backup {
namespace {

using test::TempDir;

TEST(BackupLock, AProbeFindsNoWorkerAndLeavesTheLockFree) {
  TempDir dir;
  const auto state = dir / "state";
  // The probe runs before the state directory exists, so it has to create both the directory and
  // the lock file, each open to the owner only.
  EXPECT_FALSE(backup_worker_is_active(state).value());
  EXPECT_EQ(test::file_mode(state), 0700u);
  EXPECT_EQ(test::file_mode(state / "backup-worker.lock"), 0600u);
  // Had the probe kept the lock, this attempt would succeed with an empty optional.
  auto lock = try_backup_process_lock(state).value();
  EXPECT_TRUE(lock.has_value());
}

TEST(BackupLock, AHeldLockMakesOthersBusy) {
  TempDir dir;
  const StateDirectory state(dir.path());
  auto held = try_backup_process_lock(state).value();
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(backup_worker_is_active(state).value());
  EXPECT_FALSE(try_backup_process_lock(state).value().has_value());
  held.reset();
  EXPECT_FALSE(backup_worker_is_active(state).value());
}

TEST(BackupLock, ALinkOrDirectoryInItsPlaceStopsEveryAttempt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "backup-worker.lock");
  EXPECT_EQ(try_backup_process_lock(dir.path()).error().display(), "VQX backup liveness state is invalid");
  std::filesystem::remove(dir / "backup-worker.lock");
  test::write_file(dir / "elsewhere", "");
  // The link leads to an ordinary empty file that could be locked, so the error shows that the
  // link itself is refused rather than followed.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "backup-worker.lock").c_str()), 0);
  EXPECT_EQ(try_backup_process_lock(dir.path()).error().kind(), ErrorKind::Io);
}

TEST(CancelMarker, IsCreatedOnceWithTheTimeAndRemovedQuietly) {
  TempDir dir;
  const auto marker = dir / "cancel-backup";
  EXPECT_TRUE(ensure_not_cancelled(marker).has_value());
  ASSERT_TRUE(create_cancel_marker(marker, utc_now()).has_value());
  EXPECT_TRUE(ensure_not_cancelled(marker).error().is(ErrorKind::Cancelled));
  EXPECT_EQ(test::file_mode(marker), 0600u);
  EXPECT_TRUE(parse_rfc3339(test::read_file(marker)).has_value());
  EXPECT_TRUE(create_cancel_marker(marker, utc_now()).has_error());
  remove_cancel_marker(marker);
  remove_cancel_marker(marker);
  EXPECT_TRUE(ensure_not_cancelled(marker).has_value());
}

// While it lives, files of this process may hold at most `bytes`; a write
// past that fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, because its default action would end the whole test
  // process. Only the soft limit is lowered; with the hard limit untouched, the destructor can
  // raise it again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order, so the signal is still ignored for as long as the small limit
  // applies.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST(CancelMarker, AMarkerWhoseTimeCannotBeWrittenInFullIsRemovedAndTheCauseReported) {
  TempDir dir;
  const auto marker = dir / "cancel-backup";
  std::optional<Result<void>> created;
  {
    const FileSizeLimit limit(8);  // room for part of the time only
    created = create_cancel_marker(marker, utc_now());
  }
  ASSERT_TRUE(created->has_error());
  EXPECT_EQ(created->error(), AgentError::io(EFBIG, {}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(ensure_not_cancelled(marker).has_value());
}

TEST(StopBackupProcess, WaitsForAWorkerThatEndsAndKillsOneThatDoesNot) {
  Env env;
  auto quick = spawn_with_null_streams("/bin/sleep", {"0.2"}).value();
  const auto start = std::chrono::steady_clock::now();
  stop_backup_process(env, quick, std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(quick.running());

  auto stubborn = spawn_with_null_streams("/bin/sleep", {"60"}).value();
  const pid_t pid = stubborn.pid();
  stop_backup_process(env, stubborn, std::chrono::milliseconds(300));
  EXPECT_FALSE(stubborn.running());
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
}

class LivenessRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    status_.active = true;
    status_.state = "backing-up";
    // The same start time goes into the status and the timing; it is what marks both as records of
    // one attempt.
    status_.last_backup_attempt_at = kStarted;
    ASSERT_TRUE(save_status(dir_ / "status.json", status_).has_value());
    BackupProgress progress;
    progress.phase = "uploading";
    ASSERT_TRUE(save_backup_progress(dir_ / "backup-progress.json", progress).has_value());
    save_timing(kStarted, "active");
  }
  void save_timing(const std::string& started, const std::string& outcome) {
    ASSERT_TRUE(save_backup_timing(dir_ / "backup-timing.json", {.started_at = started, .elapsed_seconds = 5, .outcome = outcome})
                    .has_value());
  }
  std::string timing_outcome() { return load_backup_timing(dir_ / "backup-timing.json").value()->outcome; }

  static inline const std::string kStarted = "2026-01-05T10:20:30+00:00";
  TempDir dir_;
  AgentRuntimeStatus status_;
};

TEST_F(LivenessRepair, ADeadWorkerIsRecordedAsInterrupted) {
  ASSERT_TRUE(repair_backup_liveness(dir_.path(), utc_now()).has_value());
  const auto status = load_status(dir_ / "status.json").value();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.state, "attention");
  EXPECT_EQ(status.message, "The previous backup attempt was interrupted. Automatic protection will retry on schedule.");
  EXPECT_EQ(status.last_error, "The previous VQX backup process ended unexpectedly.");
  EXPECT_EQ(timing_outcome(), "interrupted");
  const auto progress = load_backup_progress(dir_ / "backup-progress.json").value();
  EXPECT_EQ(progress.phase, "failed");
  EXPECT_TRUE(progress.last_progress_at.has_value());
}

TEST_F(LivenessRepair, ALiveWorkerIsLeftAlone) {
  const StateDirectory state(dir_.path());
  auto held = try_backup_process_lock(state).value();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(repair_backup_liveness(state, utc_now()).has_value());
  EXPECT_TRUE(load_status(dir_ / "status.json").value().active);
  EXPECT_EQ(timing_outcome(), "active");
}

// Both conditions are tried singly, then together: same start but already completed, still active
// but started one second later, and finally active with the same start. Only the last may change.
TEST_F(LivenessRepair, OnlyTheActiveTimingOfTheShownAttemptIsMarked) {
  save_timing(kStarted, "completed");
  mark_interrupted_backup_timing(dir_.path(), status_);
  EXPECT_EQ(timing_outcome(), "completed");
  save_timing("2026-01-05T10:20:31+00:00", "active");
  mark_interrupted_backup_timing(dir_.path(), status_);
  EXPECT_EQ(timing_outcome(), "active");
  save_timing(kStarted, "active");
  mark_interrupted_backup_timing(dir_.path(), status_);
  EXPECT_EQ(timing_outcome(), "interrupted");
}

}  // namespace
}  // namespace vqx::backup
