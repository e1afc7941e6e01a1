/*
 * Checks how a failed contact with the connection service rewrites the saved runtime status. Each
 * test seeds a status file in a temporary state directory, calls record_connection_failure with an
 * enrollment flag and a network error, then loads the file again and compares fields. The active
 * flag depends on the backup lock file: it is kept when another descriptor holds the lock and
 * cleared when the lock is free or its file is absent.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/daemon/connection_observation.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/temp_dir.h"

namespace vqx::daemon {
namespace {

class ConnectionFailure : public ::testing::Test {
 protected:
  void save(const AgentRuntimeStatus& status) { ASSERT_TRUE(save_status(path_, status).has_value()); }
  AgentRuntimeStatus load() { return load_status(path_).value(); }

  test::TempDir dir_;
  // Built from dir_, which must be declared first because members are initialised in declaration
  // order.
  std::filesystem::path path_ = StateDirectory(dir_.path()).status_file();
  const AgentError error_ = AgentError::network("connect");
};

TEST_F(ConnectionFailure, NotEnrolledMacAsksForSetup) {
  AgentRuntimeStatus before;
  before.service_reachable = true;
  before.last_contact_at = "2026-01-05T10:20:30+00:00";
  before.active = true;
  save(before);
  record_connection_failure(dir_.path(), false, error_);
  const auto s = load();
  EXPECT_FALSE(s.enrolled);
  EXPECT_FALSE(s.service_reachable);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.state, "setup-required");
  EXPECT_EQ(s.message, "VQX could not reach or authenticate the connection service.");
  EXPECT_EQ(s.last_error, error_.display());
  // A failed attempt is not a contact, so the earlier time is kept.
  EXPECT_EQ(s.last_contact_at, "2026-01-05T10:20:30+00:00");
}

TEST_F(ConnectionFailure, EnrolledMacNeedsAttentionAndAStaleActiveIsCleared) {
  AgentRuntimeStatus before;
  before.active = true;
  save(before);
  record_connection_failure(dir_.path(), true, error_);
  const auto s = load();
  EXPECT_TRUE(s.enrolled);
  EXPECT_EQ(s.state, "attention");
  EXPECT_FALSE(s.active);
}

TEST_F(ConnectionFailure, FreeBackupLockClearsActive) {
  AgentRuntimeStatus before;
  before.active = true;
  save(before);
  test::write_file(StateDirectory(dir_.path()).backup_lock_file(), "", 0600);
  record_connection_failure(dir_.path(), true, error_);
  EXPECT_FALSE(load().active);
}

TEST_F(ConnectionFailure, RunningBackupStaysActive) {
  AgentRuntimeStatus before;
  before.active = true;
  save(before);
  const int fd = ::open((StateDirectory(dir_.path()).backup_lock_file()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so it conflicts with a separate open of the
  // same file even within one process. The descriptor stays open until the call returns, since
  // closing it drops the lock.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  record_connection_failure(dir_.path(), true, error_);
  ::close(fd);
  EXPECT_TRUE(load().active);
}

TEST_F(ConnectionFailure, UpdateAvailabilityFollowsTheLatestKnownVersion) {
  AgentRuntimeStatus before;
  // 0.5.0 is later than the 0.4.12-beta.1 the agent prints as its version, so the update flag must
  // come back true even for a computer that is not enrolled.
  before.latest_agent_version = "0.5.0";
  save(before);
  record_connection_failure(dir_.path(), false, error_);
  EXPECT_TRUE(load().agent_update_available);
}

TEST_F(ConnectionFailure, UnreadableStatusIsReplaced) {
  // A status that does not parse must not stop the failure from being recorded; a fresh document
  // takes its place.
  test::write_file(path_, "{not json", 0600);
  record_connection_failure(dir_.path(), true, error_);
  const auto s = load();
  EXPECT_EQ(s.state, "attention");
  EXPECT_EQ(s.last_error, error_.display());
}

}  // namespace
}  // namespace vqx::daemon
