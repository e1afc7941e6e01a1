/*
 * Checks when a stored backup timing may be shown next to the current runtime status. The first
 * test goes through combinations of start time, outcome and phase; the second feeds load results
 * to the function that reduces them to a number of seconds. Both rest on the last attempt time in
 * the status, which ties a timing to one attempt.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/reportable_timing.h"

namespace vqx {
namespace {

TEST(ReportableBackupTiming, MatchesOutcomeAndPhase) {
  AgentRuntimeStatus status;
  status.last_backup_attempt_at = "2026-01-05T10:20:30+00:00";
  struct Case {
    std::string started_at;
    std::string outcome;
    std::string phase;
    bool reportable;
  };
  // Start times match as text, not as instants: the last case names the same moment with Z instead
  // of +00:00 and is not reportable.
  const std::string at = *status.last_backup_attempt_at;
  const Case cases[] = {
      {at, "completed", "completed", true}, {at, "completed", "uploading", false},
      {at, "cancelled", "cancelled", true}, {at, "failed", "failed", true},
      {at, "active", "uploading", true},    {at, "active", "failed", false},
      {at, "active", "completed", false},   {at, "interrupted", "failed", false},
      {"2026-01-05T10:20:30Z", "active", "uploading", false},
  };
  for (const auto& c : cases) {
    const BackupTiming timing{.started_at = c.started_at, .elapsed_seconds = 1, .outcome = c.outcome};
    EXPECT_EQ(reportable_backup_timing(status, c.phase, timing).has_value(), c.reportable)
        << c.outcome << "/" << c.phase << "/" << c.started_at;
  }
}

// What ui-status shows and the daemon announces: the seconds of a reportable
// record, and nothing when the record is absent, unreadable or of another attempt.
TEST(ReportableBackupTiming, ElapsedSecondsOnlyOfAReadableReportableRecord) {
  AgentRuntimeStatus status;
  status.last_backup_attempt_at = "2026-01-05T10:20:30+00:00";
  // This record matches the attempt, so the phase or the load result alone decides each
  // expectation below.
  const BackupTiming active{.started_at = *status.last_backup_attempt_at, .elapsed_seconds = 61, .outcome = "active"};
  using Loaded = Result<std::optional<BackupTiming>>;
  EXPECT_EQ(reportable_elapsed_seconds(status, "uploading", Loaded(active)), 61u);
  EXPECT_EQ(reportable_elapsed_seconds(status, "completed", Loaded(active)), std::nullopt);
  EXPECT_EQ(reportable_elapsed_seconds(status, "uploading", Loaded(std::nullopt)), std::nullopt);
  // A failed read gives no seconds rather than an error, just like an absent record.
  EXPECT_EQ(reportable_elapsed_seconds(status, "uploading", Loaded(AgentError::io(EACCES, {}))), std::nullopt);
}

}  // namespace
}  // namespace vqx
