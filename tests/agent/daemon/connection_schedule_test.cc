/*
 * Checks the timing rules by which the daemon decides when to contact the service again. The first
 * tests call the pure functions for back-off, contact threshold and control interval with plain
 * numbers. The fixture then feeds contact_is_due a status, a wall time and an optional monotonic
 * deadline, and tries both sides of each limit. No test sleeps or reads a real clock.
 */
#include "agent/daemon/connection_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace vqx::daemon {
namespace {

using std::chrono::seconds;

TEST(ConnectionSchedule, BackOffDoublesUpToFourMinutesPlusJitter) {
  // With jitter 7 the waits are 30, 60, 120 and 240 seconds plus 7. The last row shows that a huge
  // failure count stays at the cap instead of overflowing the doubling.
  const std::vector<std::pair<std::uint32_t, long>> cases = {{1, 37},  {2, 67},  {3, 127},
                                                             {4, 247}, {5, 247}, {4'000'000'000U, 247}};
  for (const auto& [failures, wait] : cases) EXPECT_EQ(connection_back_off(failures, 7), seconds(wait)) << failures;
  EXPECT_EQ(connection_back_off(1, 0), seconds(30));
  EXPECT_EQ(connection_back_off(4, 0), seconds(240));
  // The jitter is limited to 30 as well: 240 + 30, not 240 + 90.
  EXPECT_EQ(connection_back_off(4, 90), seconds(270));
}

TEST(ConnectionSchedule, ThresholdIsShortWhileABackupRuns) {
  EXPECT_EQ(contact_threshold(true), seconds(15));
  EXPECT_EQ(contact_threshold(false), seconds(240));
}

TEST(ConnectionSchedule, ControlIntervalIsEightNineOrTenSeconds) {
  // Eight seconds plus the jitter modulo 3: 30 leaves 0, 7 leaves 1 and 29 leaves 2.
  EXPECT_EQ(control_interval(0), seconds(8));
  EXPECT_EQ(control_interval(30), seconds(8));
  EXPECT_EQ(control_interval(7), seconds(9));
  EXPECT_EQ(control_interval(29), seconds(10));
}

class ContactDue : public ::testing::Test {
 protected:
  bool due(const AgentRuntimeStatus& status, std::int64_t wall_seconds, bool first = false,
           std::optional<MonotonicTime> deadline = std::nullopt) const {
    return contact_is_due(first, deadline, now_, status, UtcTime{wall_seconds, 0});
  }
  static AgentRuntimeStatus reachable(bool active = false) {
    AgentRuntimeStatus status;
    status.service_reachable = true;
    status.active = active;
    status.last_contact_at = "2026-01-05T10:00:00+00:00";
    return status;
  }

  const std::int64_t contact_ = parse_rfc3339("2026-01-05T10:00:00Z")->seconds;
  // An hour past zero, so a deadline can be placed on either side of it.
  MonotonicTime now_ = MonotonicTime{} + std::chrono::hours(1);
};

TEST_F(ContactDue, FirstPassIsAlwaysDue) { EXPECT_TRUE(due(reachable(), contact_, true)); }

TEST_F(ContactDue, RecentContactWaitsForTheThreshold) {
  EXPECT_FALSE(due(reachable(), contact_ + 239));
  EXPECT_TRUE(due(reachable(), contact_ + 240));
  EXPECT_FALSE(due(reachable(true), contact_ + 14));
  EXPECT_TRUE(due(reachable(true), contact_ + 15));
}

// The status says 11:00 while the clock says 10:00. The wait is counted from 11:00, so the contact
// falls due at 11:04.
TEST_F(ContactDue, AFutureContactCountsAsRecent) {
  auto status = reachable();
  status.last_contact_at = "2026-01-05T11:00:00+00:00";
  EXPECT_FALSE(due(status, contact_));
  EXPECT_FALSE(due(status, contact_ + 3600 + 239));
  EXPECT_TRUE(due(status, contact_ + 3600 + 240));
}

TEST_F(ContactDue, UnreachableMissingOrUnreadableContactIsDue) {
  auto status = reachable();
  status.service_reachable = false;
  EXPECT_TRUE(due(status, contact_ + 1));
  status = reachable();
  status.last_contact_at.reset();
  EXPECT_TRUE(due(status, contact_ + 1));
  status.last_contact_at = "yesterday";
  EXPECT_TRUE(due(status, contact_ + 1));
}

// A deadline equal to now has been reached; one a second ahead leaves the recent contact in force.
TEST_F(ContactDue, ADeadlineOverridesARecentContact) {
  EXPECT_FALSE(due(reachable(), contact_ + 1, false, now_ + seconds(1)));
  EXPECT_TRUE(due(reachable(), contact_ + 1, false, now_));
}

}  // namespace
}  // namespace vqx::daemon
