// The window's rules as pure functions: colours by state, the version badge,
// progress bars and their caps, progress texts, durations, dates, interval
// labels and the connection table.
#include "app/presentation.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/agent_records.h"
#include "stub_engine.h"

namespace vqx::app {
namespace {

// Checks the functions that turn a status into what the window displays, without a window or an
// engine. Most tests walk a table of cases and print the failing case's input. Where a whole
// status is needed, it comes from the stub's JSON document with some runtime members replaced and
// passes through the real decoder, so a member that no longer decodes fails here first. The empty
// status returned then lets the test go on to its own checks. Progress values are mostly built
// directly as structs.
AgentUIStatus status_with(const std::string& runtime_members) {
  auto decoded = decode_ui_status(QByteArray::fromStdString(test::ui_status_document(runtime_members)));
  EXPECT_TRUE(decoded.has_value()) << runtime_members;
  return decoded.value_or(AgentUIStatus{});
}

// Red is the fallback: a missing status and an unknown state both get it. The colour of
// setup-required also depends on whether the service is reachable, so that state appears twice.
TEST(Presentation, StateColours) {
  EXPECT_EQ(state_tone(nullptr), Tone::Red);
  struct Case {
    std::string runtime;
    Tone tone;
  };
  for (const auto& c : std::vector<Case>{
           {R"("state":"setup-required","serviceReachable":true)", Tone::Blue},
           {R"("state":"setup-required","serviceReachable":false)", Tone::Red},
           {R"("state":"connected")", Tone::Green},
           {R"("state":"backing-up")", Tone::Blue},
           {R"("state":"waiting-for-target")", Tone::Orange},
           {R"("state":"paused")", Tone::Orange},
           {R"("state":"attention")", Tone::Red},
           {R"("state":"something-new")", Tone::Red},
       }) {
    const auto status = status_with(c.runtime);
    EXPECT_EQ(state_tone(&status.runtime), c.tone) << c.runtime;
  }
}

TEST(Presentation, StateTitlesCapitalizeEachWord) {
  EXPECT_EQ(state_title(nullptr), "Checking status");
  EXPECT_EQ(state_message(nullptr), "Reading the local VQX Agent state…");
  // Dashes become spaces, and each word gets a capital first letter with the rest in lower case,
  // so FOR turns into For.
  const auto status = status_with(R"("state":"waiting-FOR-target")");
  EXPECT_EQ(state_title(&status.runtime), "Waiting For Target");
}

TEST(Presentation, VersionBadge) {
  struct Case {
    std::string runtime;
    QString label;
    Tone tone;
    const char* symbol;
    bool update;
  };
  // The engine's agentUpdateAvailable flag does not decide alone: with 0.4.12-beta.1 it is set and
  // the badge still says Latest version. With the flag set and no version named, an update is
  // still offered, as a new release. Without the flag, a null version means the check is still
  // open.
  const std::vector<Case> cases = {
      {R"("latestAgentVersion":"0.4.12-beta.1","agentUpdateAvailable":true)", "Latest version", Tone::Green,
       "checkmark.circle.fill", false},
      {R"("latestAgentVersion":null,"agentUpdateAvailable":true)", "Update available: new release", Tone::Blue,
       "arrow.down.circle.fill", true},
      {R"("latestAgentVersion":"0.5.0","agentUpdateAvailable":true)", "Update available: 0.5.0", Tone::Blue,
       "arrow.down.circle.fill", true},
      {R"("serviceReachable":false)", "Could not verify latest", Tone::Orange, "exclamationmark.triangle.fill", false},
      {R"("latestAgentVersion":null)", "Checking latest…", Tone::Secondary, "clock.fill", false},
  };
  for (const auto& c : cases) {
    const std::optional<AgentUIStatus> status = status_with(c.runtime);
    EXPECT_EQ(version_status_label(status), c.label) << c.runtime;
    EXPECT_EQ(version_status_tone(status), c.tone) << c.runtime;
    // The symbols are C strings, so STREQ compares their characters; EXPECT_EQ would compare the
    // two addresses.
    EXPECT_STREQ(version_status_symbol(status), c.symbol) << c.runtime;
    EXPECT_EQ(update_is_actually_available(status), c.update) << c.runtime;
  }
  EXPECT_EQ(version_status_label(std::nullopt), "Checking latest…");
  EXPECT_STREQ(version_status_symbol(std::nullopt), "clock.fill");
}

// Sets just the fields that the bar and its text depend on; the others keep the struct's defaults.
// Mind the order of the last two arguments: the total comes before the bytes scanned so far.
BackupProgressStatus progress(const QString& phase, std::uint64_t total_objects, std::uint64_t uploaded,
                              std::uint64_t reused, std::uint64_t total_bytes = 0, std::uint64_t bytes = 0) {
  BackupProgressStatus p;
  p.phase = phase;
  p.total_objects = total_objects;
  p.objects_uploaded = uploaded;
  p.objects_reused = reused;
  p.total_bytes = total_bytes;
  p.bytes_scanned = bytes;
  return p;
}

TEST(Presentation, ProgressBarsAndSpinners) {
  struct Case {
    BackupProgressStatus p;
    bool determinate;
    double fraction;
  };
  const std::uint64_t huge = ~std::uint64_t{0};
  // Uploading and verifying measure objects, uploaded plus reused over the total: (3 + 2) / 10 =
  // 0.5. Scanning and chunking measure bytes: 50 / 200 = 0.25, and 300 of 100 is capped at 1.0. A
  // total of zero gives no fraction to divide, so the indicator is indeterminate. Querying and
  // idle stay indeterminate even though their counts are filled in.
  for (const auto& c : std::vector<Case>{
           {progress("uploading", 10, 6, 6), true, 1.0},  // the sum is capped at the total
           {progress("uploading", 10, 3, 2), true, 0.5},
           {progress("verifying", 4, 1, 0), true, 0.25},
           {progress("uploading", 10, huge, huge), true, 1.0},
           {progress("uploading", 0, 3, 2), false, 0},
           {progress("scanning", 0, 0, 0, 0, 0), false, 0},
           {progress("scanning", 0, 0, 0, 200, 50), true, 0.25},
           {progress("chunking", 0, 0, 0, 100, 300), true, 1.0},
           {progress("querying", 10, 5, 0, 100, 50), false, 0},
           {progress("idle", 10, 5, 0, 100, 50), false, 0},
       }) {
    const auto indicator = progress_indicator(c.p);
    EXPECT_EQ(indicator.determinate, c.determinate) << c.p.phase.toStdString();
    EXPECT_DOUBLE_EQ(indicator.fraction, c.fraction) << c.p.phase.toStdString();
  }
}

TEST(Presentation, ProgressTexts) {
  auto p = progress("uploading", 10, 6, 6);
  EXPECT_EQ(progress_description(p), "6/10 uploaded · 6 reused");
  p.source_index = 2;
  p.source_count = 3;
  EXPECT_EQ(progress_description(p), "Folder 2/3 · 6/10 uploaded · 6 reused");
  // The folder prefix appears for 2 of 3 folders but not for a single one, so going back to 1
  // keeps it out of the texts below.
  p.source_count = 1;
  struct Case {
    const char* phase;
    const char* text;
  };
  // The three numbers differ so that a text built from the wrong field fails: 7 is files scanned,
  // 9 files in total, 12 objects prepared. A phase without a text of its own, such as mystery,
  // reads Backup active.
  p.files_scanned = 7;
  p.total_files = 9;
  p.objects_prepared = 12;
  for (const auto& c : std::vector<Case>{{"preflight", "Checking 7 files"},
                                         {"resuming", "Validating 12 prepared objects"},
                                         {"scanning", "7/9 files · 12 objects ready"},
                                         {"finalizing", "7/9 files · 12 objects ready"},
                                         {"querying", "Checking target inventory"},
                                         {"waiting-for-receipts", "Waiting for durable receipts"},
                                         {"committing", "Committing recovery point"},
                                         {"verifying", "Verifying recovery point"},
                                         {"mystery", "Backup active"}}) {
    p.phase = c.phase;
    EXPECT_EQ(progress_description(p), QString::fromUtf8(c.text)) << c.phase;
  }
}

TEST(Presentation, ProgressShowsOnlyWhileABackupIsActive) {
  auto status = status_with(R"("active":false,"state":"connected")");
  // Writing through backup_progress relies on the stub's document carrying a progress entry by
  // default. Progress shows when the backup is active and the entry exists; the steps below take
  // away one condition at a time.
  status.runtime.backup_progress->phase = "uploading";
  EXPECT_FALSE(shows_progress(status.runtime));
  status.runtime.active = true;
  EXPECT_TRUE(shows_progress(status.runtime));
  status.runtime.backup_progress.reset();
  EXPECT_FALSE(shows_progress(status.runtime));
}

TEST(Presentation, DurationLabels) {
  struct Case {
    std::optional<std::uint64_t> seconds;
    const char* label;
  };
  // Once a larger unit appears, the smaller ones stay even at zero, as in 1 hr 0 min 0 sec. For
  // example, 90061 is 86400 + 3600 + 60 + 1, one of each unit. Zero seconds is a real duration and
  // differs from a missing one.
  for (const auto& c : std::vector<Case>{{std::nullopt, "Duration not available"},
                                         {0, "0 sec"},
                                         {59, "59 sec"},
                                         {60, "1 min 0 sec"},
                                         {3599, "59 min 59 sec"},
                                         {3600, "1 hr 0 min 0 sec"},
                                         {86399, "23 hr 59 min 59 sec"},
                                         {86400, "1 day 0 hr 0 min 0 sec"},
                                         {90061, "1 day 1 hr 1 min 1 sec"},
                                         {172800, "2 days 0 hr 0 min 0 sec"}}) {
    EXPECT_EQ(backup_duration_label(c.seconds), QString::fromUtf8(c.label)) << c.label;
  }
}

TEST(Presentation, DurationDetailFollowsThePhase) {
  EXPECT_EQ(backup_duration_detail(std::nullopt),
            std::make_pair(QString("Last backup duration"), QString("Duration not available")));
  struct Case {
    const char* phase;
    bool active;
    const char* label;
  };
  // Completed, failed and cancelled choose the label by phase, and completed does so even while
  // active is set. For uploading the active flag decides between the current backup and the last
  // one.
  for (const auto& c : std::vector<Case>{{"completed", true, "Last backup duration"},
                                         {"failed", false, "Last attempt duration"},
                                         {"cancelled", false, "Cancelled attempt duration"},
                                         {"uploading", true, "Current backup elapsed"},
                                         {"uploading", false, "Last backup duration"}}) {
    auto status = status_with(c.active ? R"("active":true)" : R"("active":false)");
    status.runtime.backup_progress->phase = c.phase;
    status.runtime.backup_progress->elapsed_seconds = 61;
    // The function takes an optional status, and this is a copy, so it has to be made after the
    // phase and the seconds are set.
    const std::optional<AgentUIStatus> held = status;
    EXPECT_EQ(backup_duration_detail(held), std::make_pair(QString(c.label), QString("1 min 1 sec"))) << c.phase;
  }
}

TEST(Presentation, IntervalLabels) {
  struct Case {
    std::int64_t minutes;
    const char* label;
  };
  // Below 60 the label counts minutes. From 60 on it counts whole hours by integer division, so
  // 1439 / 60 gives 23, and 1440 is the first value to read as a day.
  for (const auto& c : std::vector<Case>{{15, "15 minutes"}, {59, "59 minutes"}, {60, "1 hour"}, {61, "1 hours"},
                                         {90, "1 hours"}, {240, "4 hours"}, {720, "12 hours"}, {1439, "23 hours"},
                                         {1440, "1 day"}, {10000, "1 day"}}) {
    EXPECT_EQ(interval_label(c.minutes), QString::fromUtf8(c.label)) << c.minutes;
  }
  QStringList choices;
  for (const auto m : kIntervals) choices << interval_label(m);
  EXPECT_EQ(choices, QStringList({"15 minutes", "1 hour", "4 hours", "12 hours", "1 day"}));
}

TEST(Presentation, DatesInTheUsersLocaleAndUnparseableTimes) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The labels show local time, so the zone is fixed to UTC above and the expected hours hold on
  // any machine. The locale is passed in and does not come from the default.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(date_label(QString("2026-12-14T09:05:07Z"), english), "Dec 14, 2026 9:05 AM");
  EXPECT_EQ(date_label(QString("2026-12-14T09:05:07.123456789Z"), english), "Dec 14, 2026 9:05 AM");
  // The offset is applied before formatting: 11:05:07 at +02:00 is 09:05:07 in UTC, the same
  // moment as in the lines above. Nine fractional digits are accepted as well.
  EXPECT_EQ(date_label(QString("2026-12-14T11:05:07+02:00"), english), "Dec 14, 2026 9:05 AM");
  EXPECT_EQ(compact_date("2026-12-14T09:05:07Z", english), "9:05:07 AM");
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(compact_date("2026-12-14T09:05:07Z", german), "09:05:07");
  // A time needs a date, a clock time and a zone, all in range: the third entry lacks its zone,
  // the last has month 13 and day 40. The two functions fall back to different words, Not yet and
  // recently.
  for (const auto* bad : {"", "2026-12-14", "2026-12-14T09:05:07", "yesterday", "2026-13-40T09:05:07Z"}) {
    EXPECT_EQ(date_label(QString(bad), english), "Not yet") << bad;
    EXPECT_EQ(compact_date(bad, english), "recently") << bad;
  }
  EXPECT_EQ(date_label(std::nullopt, english), "Not yet");
}

TEST(Presentation, ConnectionTableWithoutStatus) {
  const auto rows = connection_rows(std::nullopt);
  QStringList values;
  for (const auto& row : rows) values << row.first + "=" + row.second;
  // The comparison fixes the order as well as the texts, which matters because the window numbers
  // its rows and the next test picks rows by index.
  EXPECT_EQ(values, QStringList({"Agent version=Checking…", "Service version=Legacy v1 service",
                                 "Compatibility=Not checked yet",
                                 "Latest compatible agent=Not advertised by legacy service",
                                 "Online compatible targets=0", "Last contact=Not yet",
                                 "Last successful backup=Not yet", "Last backup duration=Duration not available",
                                 "Latest backup result=Not yet"}));
}

TEST(Presentation, ConnectionTableResultAndCompatibility) {
  struct Case {
    std::string runtime;
    const char* compatibility;
    const char* result;
  };
  // Without a last backup the result is Not yet. With one, recoveryReady has three meanings: true
  // is Recovery Ready, false is a successful but empty backup, and null means the kind of
  // verification is not known. The last case leaves out compatibility and so uses the value in the
  // stub's document.
  for (const auto& c : std::vector<Case>{
           {R"("compatibility":"compatible","lastBackupAt":null)", "Compatible with signed service policy", "Not yet"},
           {R"("compatibility":"legacy-v1","lastBackupAt":"2026-12-14T09:00:00Z","recoveryReady":true)",
            "Compatible legacy v1 protocol", "Recovery Ready"},
           {R"("compatibility":"unknown","lastBackupAt":"2026-12-14T09:00:00Z","recoveryReady":false)",
            "Not checked yet", "Successful empty backup"},
           {R"("lastBackupAt":"2026-12-14T09:00:00Z","recoveryReady":null)", "Compatible with signed service policy",
            "Completed; verification type unavailable"},
       }) {
    const auto rows = connection_rows(status_with(c.runtime));
    // Row 2 is Compatibility and row 8 is Latest backup result, counted from zero in the order the
    // test above lists them.
    EXPECT_EQ(rows[2].second, QString::fromUtf8(c.compatibility)) << c.runtime;
    EXPECT_EQ(rows[8].second, QString::fromUtf8(c.result)) << c.runtime;
  }
}

}  // namespace
}  // namespace vqx::app
