#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "agent/backup/capture_time.h"
#include "agent/backup/progress_reporter.h"
#include "agent/backup/run_timing.h"
#include "snapshot/prepare_snapshot.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx::backup {
namespace {

using test::TempDir;

// 12:30 at +02:00 is 10:30 UTC, earlier than 11:00 UTC although its text sorts later. Instants are
// compared, but the chosen text comes back unchanged, offset included.
TEST(OldestCapturedAt, ReturnsTheEarliestTextAsGiven) {
  const UtcTime now = *parse_rfc3339("2026-01-05T12:00:00Z");
  EXPECT_EQ(oldest_configured_capture_at({"2026-01-05T11:00:00+00:00", "2026-01-05T12:30:00+02:00"}, now).value(),
            "2026-01-05T12:30:00+02:00");
  // Equal instants: the first wins.
  EXPECT_EQ(oldest_configured_capture_at({"2026-01-05T10:00:00Z", "2026-01-05T10:00:00+00:00"}, now).value(),
            "2026-01-05T10:00:00Z");

  struct Case {
    std::vector<std::string> texts;
    std::string message;
  };
  const std::string missing = "The verified VQX recovery point is missing its source capture time";
  // An empty list, an empty text and one of 65 characters all count as missing, while a short
  // unreadable text counts as invalid. In the last case one good time does not excuse the other,
  // which lies a single second after now.
  const Case failures[] = {
      {{}, missing},
      {{""}, missing},
      {{std::string(65, '2')}, missing},
      {{"yesterday"}, "The verified VQX recovery point has an invalid source capture time"},
      {{"2026-01-05T11:00:00Z", "2026-01-05T12:00:01Z"}, "The verified VQX recovery point has a future source capture time"},
  };
  for (const auto& c : failures) {
    const auto result = oldest_configured_capture_at(c.texts, now);
    ASSERT_TRUE(result.has_error());
    EXPECT_EQ(result.error().display(), c.message);
    EXPECT_EQ(result.error().kind(), ErrorKind::Protocol);
  }
}

TEST(CompletionMessage, CountsFoldersInSingularAndPlural) {
  EXPECT_EQ(configured_backup_completion_message(1, true),
            "1 configured folder completed with signed zero-error verification for non-empty data. Recovery Ready.");
  EXPECT_EQ(configured_backup_completion_message(3, false),
            "3 configured folders completed successfully as an empty backup; no files were found after exclusions.");
}

TEST(BackupRunTiming, WritesWholeElapsedSeconds) {
  TempDir dir;
  const auto start = system_clock().monotonic_now();
  BackupRunTiming timing(dir.path(), "2026-01-05T10:20:30+00:00", start);
  ASSERT_TRUE(timing.persist("active", start + std::chrono::milliseconds(2999)).has_value());
  auto record = *load_backup_timing(dir / "backup-timing.json").value();
  EXPECT_EQ(record.elapsed_seconds, 2u);
  EXPECT_EQ(record.outcome, "active");
  ASSERT_TRUE(timing.persist("completed", start + std::chrono::seconds(7)).has_value());
  record = *load_backup_timing(dir / "backup-timing.json").value();
  EXPECT_EQ(record.elapsed_seconds, 7u);
  EXPECT_EQ(record.started_at, "2026-01-05T10:20:30+00:00");
}

TEST(StatusProgressReporter, WritesOncePerSecondUnlessThePhaseChanges) {
  TempDir dir;
  const auto path = dir / "backup-progress.json";
  test::ManualClock clock;
  BackupProgress initial;
  initial.source_index = 1;
  initial.source_count = 2;
  StatusProgressReporter reporter(
      dir.path(), initial, BackupRunTiming(dir.path(), "2026-01-05T10:20:30Z", clock.monotonic_now()), clock);
  auto written_files = [&] { return load_backup_progress(path).value().files_scanned; };

  ASSERT_TRUE(reporter.on_preparation({.phase = "scanning", .files_scanned = 1}).has_value());
  EXPECT_EQ(written_files(), 1u);
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(reporter.on_preparation({.phase = "scanning", .files_scanned = 2}).has_value());
  EXPECT_EQ(written_files(), 1u);  // same phase within a second: not written
  ASSERT_TRUE(reporter.on_preparation({.phase = "finalizing", .files_scanned = 3}).has_value());
  EXPECT_EQ(written_files(), 3u);  // a phase change is written at once
  clock.advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(reporter.on_transfer({.phase = "finalizing", .total_objects = 9}).has_value());
  const auto progress = load_backup_progress(path).value();
  EXPECT_EQ(progress.total_objects, 9u);
  EXPECT_EQ(progress.source_count, 2u);
  EXPECT_EQ(progress.last_progress_at, "2026-01-05T10:20:31.500+00:00");  // dated by the reporter's clock
  EXPECT_EQ(load_backup_timing(dir / "backup-timing.json").value()->outcome, "active");
}

TEST(StatusProgressReporter, TheWalksOwnPhasesAlternateUnderTheOneSecondRule) {
  TempDir dir;
  const auto path = dir / "backup-progress.json";
  test::ManualClock clock;
  StatusProgressReporter reporter(dir.path(), {}, std::nullopt, clock);
  auto phase_written = [&] { return load_backup_progress(path).value().phase; };

  struct Step {
    std::string_view phase;
    int advance_ms;
    std::string_view written;  // the phase on disk afterwards
  };
  const Step steps[] = {
      {"preflight", 0, "preflight"},   {"scanning", 0, "scanning"},  // leaving preflight: at once
      {"chunking", 10, "scanning"},    {"scanning", 10, "scanning"},  // the walk alternating: paced
      {"chunking", 1000, "chunking"},  // a second later: written
      {"finalizing", 0, "finalizing"}, // leaving the walk: at once
      {"scanning", 0, "scanning"},     // a walk phase after another phase: at once
      {"uploading", 0, "uploading"},
  };
  for (const auto& step : steps) {
    clock.advance(std::chrono::milliseconds(step.advance_ms));
    ASSERT_TRUE(reporter.on_preparation({.phase = step.phase}).has_value());
    EXPECT_EQ(phase_written(), step.written) << step.phase;
  }
}

TEST(StatusProgressReporter, AWalkOverManySmallFilesWritesAHandfulOfTimes) {
  TempDir dir;
  const auto source = dir / "source";
  for (int d = 0; d < 20; ++d) {
    std::filesystem::create_directories(source / std::to_string(d));
    for (int f = 0; f < 50; ++f) std::ofstream(source / std::to_string(d) / std::to_string(f)) << d << '/' << f;
  }
  test::ManualClock clock;  // never advanced: only forced writes happen
  StatusProgressReporter reporter(dir.path(), {}, std::nullopt, clock);
  std::uint64_t events = 0;
  PreparationOptions options;
  options.observer = [&](const PreparationProgress& event) {
    ++events;
    return reporter.on_preparation(event);
  };
  std::array<std::uint8_t, RepositorySecret::kSize> secret_bytes{};
  secret_bytes.fill(7);
  ASSERT_TRUE(prepare_snapshot_controlled(source, dir / "spool", RepositorySecret(secret_bytes), options, false)
                  .has_value());
  EXPECT_GT(events, 2000u);
  // preflight, scanning, finalizing: one write each, not one per file.
  EXPECT_LE(reporter.writes(), 4u);
}

TEST(StatusProgressReporter, ATimingWriteFailureDropsTheTimingButNotTheProgress) {
  TempDir dir;
  // A folder with contents is never replaced by a file.
  std::filesystem::create_directories(dir / "backup-timing.json" / "kept");
  StatusProgressReporter reporter(dir.path(), {}, BackupRunTiming(dir.path(), "2026-01-05T10:20:30Z"));
  ASSERT_TRUE(reporter.on_preparation({.phase = "preflight"}).has_value());
  EXPECT_FALSE(reporter.has_timing());
  EXPECT_EQ(load_backup_progress(dir / "backup-progress.json").value().phase, "preflight");
}

}  // namespace
}  // namespace vqx::backup
