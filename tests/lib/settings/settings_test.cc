/*
 * Pins down the agent's small JSON state files: their defaults, exact text, size limits, file
 * modes, validation messages and the rules computed from them. Most tests start from a default
 * record, change one thing and look at validate(), or write a file in a temporary directory and
 * look at the matching load function. Records travel from struct to JSON through to_json, to disk
 * through the save functions, and back through load and from_json. The later tests cover how a
 * managed policy overrides local settings, when a backup is due and how an error text is cut to
 * fit the status.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "settings/agent_settings.h"
#include "settings/backup_records.h"
#include "settings/managed_policy.h"
#include "settings/runtime_status.h"
#include "settings/spool_settings.h"
#include "settings/transfer_policy.h"
#include "support/temp_dir.h"
#include "text/json_value.h"

namespace vqx {
namespace {

using test::TempDir;

// The tests compare whole display texts with these, so a reworded message has to change here as
// well.
constexpr std::string_view kSettingsInvalid = "VQX Agent folder and schedule settings are invalid";
constexpr std::string_view kExclusionsInvalid = "VQX Agent exclusion settings are invalid";
constexpr std::string_view kUnsafe = "VQX Agent local settings permissions are unsafe";
constexpr std::string_view kTooLarge = "VQX Agent local settings are too large";
constexpr std::string_view kMalformed = "VQX Agent local settings are malformed";

TEST(StateRecords, AbsentFilesGiveTheDefaultsOrNothing) {
  TempDir dir;
  // A missing file is a success holding the default record, which is why value() can be called
  // straight away.
  const auto settings = load_settings(dir / "settings.json").value();
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(settings.interval_minutes, 240u);
  EXPECT_TRUE(settings.sources.empty());
  // These four names apply only when there is no file. A file that exists but lacks the exclusions
  // member means no exclusions at all.
  EXPECT_EQ(settings.exclusions, (std::vector<std::string>{".DS_Store", ".Spotlight-V100", ".Trashes", ".fseventsd"}));

  const auto policy = load_transfer_policy(dir / "transfer-policy.json").value();
  EXPECT_FALSE(policy.paused);
  EXPECT_EQ(policy.bandwidth_limit_kib_per_second, 0u);
  EXPECT_FALSE(policy.current_network_metered);
  EXPECT_EQ(policy.retry_attempts, 3);

  const auto status = load_status(dir / "status.json").value();
  EXPECT_EQ(status.state, "setup-required");
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.compatibility, "unknown");
  EXPECT_EQ(load_backup_progress(dir / "backup-progress.json").value().phase, "idle");

  // These three records have no default: the load succeeds, and the optional inside the result is
  // empty. Callers must tell that apart from an error.
  EXPECT_FALSE(load_backup_timing(dir / "backup-timing.json").value().has_value());
  EXPECT_FALSE(load_managed_policy(dir / "managed-policy.json").value().has_value());
  EXPECT_FALSE(load_recovery_ready(dir / "recovery-ready.json").value().has_value());
}

TEST(StateRecords, LinksAndSharedModesAreUnsafeButDanglingLinksAreAbsent) {
  TempDir dir;
  AgentSettings custom;
  // One value differs from the defaults, so a load that really read this file could not be
  // mistaken for one that found nothing.
  custom.enabled = true;
  ASSERT_TRUE(save_settings(dir / "real.json", custom).has_value());

  EXPECT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.json").c_str()), 0);
  // The link leads nowhere, so the load gives the defaults as for a missing file, not the unsafe
  // error.
  EXPECT_EQ(load_settings(dir / "dangling.json").value(), AgentSettings{});

  EXPECT_EQ(::symlink((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);
  // The target is a file that save_settings wrote itself, so the link is the only reason to refuse
  // it.
  EXPECT_EQ(load_settings(dir / "link.json").error().display(), kUnsafe);

  ::chmod((dir / "real.json").c_str(), 0640);
  // Mode 0640 lets the group read the file. The content is unchanged, so the mode alone causes the
  // refusal.
  EXPECT_EQ(load_settings(dir / "real.json").error().display(), kUnsafe);
}

// Pads a valid pretty document with trailing white space to exactly `size` bytes.
std::string padded(std::string document, std::size_t size) {
  document += '\n';
  // resize would cut a document longer than size, so each limit must exceed the document's length.
  // JSON allows white space after the value, so the padding does not alter what is read.
  document.resize(size, ' ');
  return document;
}

// Loads a valid document padded to exactly `limit` bytes, then to one byte more.
template <typename Load>
void expect_exact_limit(Load load, const std::filesystem::path& path, const std::string& document, std::size_t limit) {
  test::write_file(path, padded(document, limit));
  const auto at_limit = load(path);
  EXPECT_TRUE(at_limit.has_value()) << path << " at " << limit;
  test::write_file(path, padded(document, limit + 1));
  const auto over = load(path);
  // The assertion guards the error() call below. It leaves only this helper, so the records
  // checked after it in the calling test still run.
  ASSERT_TRUE(over.has_error()) << path << " at " << limit + 1;
  EXPECT_EQ(over.error().display(), kTooLarge);
}

TEST(StateRecords, SizeLimitsAreExactPerRecord) {
  TempDir dir;
  // expect_exact_limit needs a document that loads, so these three records are given values first;
  // the other four are written from their defaults.
  const BackupTiming timing{.started_at = "2026-01-05T10:20:30+00:00"};
  const RecoveryReadyEvidence evidence{.commit_id = "c", .target_device_id = "t", .verified_at = "2026-01-05T10:20:30Z"};
  ManagedPolicy managed;
  managed.repository_id = "r";
  managed.revision = "1";
  managed.issued_at = "2026-01-05T10:20:30Z";
  // The limits are 64 KiB for settings and status, 16 KiB for timing and 32 KiB for the other
  // four. At 65536 bytes settings still load; at 65537 they are too large.
  expect_exact_limit(load_settings, dir / "settings.json", AgentSettings{}.to_json(), 65536);
  expect_exact_limit(load_status, dir / "status.json", AgentRuntimeStatus{}.to_json(), 65536);
  expect_exact_limit(load_transfer_policy, dir / "transfer-policy.json", TransferPolicy{}.to_json(), 32768);
  expect_exact_limit(load_managed_policy, dir / "managed-policy.json", managed.to_json(), 32768);
  expect_exact_limit(load_backup_progress, dir / "backup-progress.json", BackupProgress{}.to_json(), 32768);
  expect_exact_limit(load_recovery_ready, dir / "recovery-ready.json", evidence.to_json(), 32768);
  expect_exact_limit(load_backup_timing, dir / "backup-timing.json", timing.to_json(), 16384);
}

// Every record's file form, byte for byte, and its reading back.
template <typename Record>
void expect_file_form(const Record& record, std::string_view expected) {
  EXPECT_EQ(record.to_json(), expected);
  // Parsing the expected text rather than the output of to_json keeps the two directions apart: a
  // fault in writing does not hide or cause one in reading.
  const auto document = parse_json(expected);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(Record::from_json(*document), record);
}

TEST(StateRecords, EveryRecordKeepsItsFileFormByteForByteAndReadsItBack) {
  AgentSettings settings;
  settings.enabled = true;
  settings.interval_minutes = 60;
  // The quotes in the second path must come out escaped in the file and unescaped again when read.
  settings.sources = {"/data/a", "/data/\"b\""};
  settings.exclusions = {"*.tmp"};
  expect_file_form(settings,
                   "{\n"
                   "  \"schema\": \"vqx.agent-settings.v1\",\n"
                   "  \"enabled\": true,\n"
                   "  \"intervalMinutes\": 60,\n"
                   "  \"sources\": [\n"
                   "    \"/data/a\",\n"
                   "    \"/data/\\\"b\\\"\"\n"
                   "  ],\n"
                   "  \"exclusions\": [\n"
                   "    \"*.tmp\"\n"
                   "  ]\n"
                   "}");
  AgentSettings bare;
  // The default list has four names, so it must be cleared to show that an empty list is written
  // as [] on one line.
  bare.exclusions.clear();
  expect_file_form(bare,
                   "{\n"
                   "  \"schema\": \"vqx.agent-settings.v1\",\n"
                   "  \"enabled\": false,\n"
                   "  \"intervalMinutes\": 240,\n"
                   "  \"sources\": [],\n"
                   "  \"exclusions\": []\n"
                   "}");

  TransferPolicy policy;
  policy.paused = true;
  // The bandwidth and the retry count are the largest values that validation accepts. The device
  // id stays unset and is written as null, not left out.
  policy.bandwidth_limit_kib_per_second = 1048576;
  policy.retry_attempts = 10;
  expect_file_form(policy,
                   "{\n"
                   "  \"schema\": \"vqx.agent-transfer-policy.v1\",\n"
                   "  \"paused\": true,\n"
                   "  \"bandwidthLimitKibPerSecond\": 1048576,\n"
                   "  \"currentNetworkMetered\": false,\n"
                   "  \"allowMeteredNetwork\": false,\n"
                   "  \"preferredTargetDeviceId\": null,\n"
                   "  \"retryAttempts\": 10\n"
                   "}");

  // Only the three identifying members are set. The unset optional members appear as null, while
  // the exclusions, being a list, appear as [].
  ManagedPolicy managed;
  managed.repository_id = "repo";
  managed.revision = "r1";
  managed.issued_at = "2026-01-05T10:20:30Z";
  expect_file_form(managed,
                   "{\n"
                   "  \"schema\": \"vqx.agent-managed-policy.v1\",\n"
                   "  \"repositoryId\": \"repo\",\n"
                   "  \"revision\": \"r1\",\n"
                   "  \"issuedAt\": \"2026-01-05T10:20:30Z\",\n"
                   "  \"automaticBackupsEnabled\": null,\n"
                   "  \"intervalMinutes\": null,\n"
                   "  \"exclusions\": [],\n"
                   "  \"bandwidthLimitKibPerSecond\": null,\n"
                   "  \"allowMeteredNetwork\": null\n"
                   "}");
  // false is a value of its own here and must not turn into null, because apply treats a present
  // false as an override.
  managed.automatic_backups_enabled = false;
  managed.interval_minutes = 15;
  managed.exclusions = {"node_modules"};
  managed.bandwidth_limit_kib_per_second = 7;
  managed.allow_metered_network = true;
  expect_file_form(managed,
                   "{\n"
                   "  \"schema\": \"vqx.agent-managed-policy.v1\",\n"
                   "  \"repositoryId\": \"repo\",\n"
                   "  \"revision\": \"r1\",\n"
                   "  \"issuedAt\": \"2026-01-05T10:20:30Z\",\n"
                   "  \"automaticBackupsEnabled\": false,\n"
                   "  \"intervalMinutes\": 15,\n"
                   "  \"exclusions\": [\n"
                   "    \"node_modules\"\n"
                   "  ],\n"
                   "  \"bandwidthLimitKibPerSecond\": 7,\n"
                   "  \"allowMeteredNetwork\": true\n"
                   "}");

  // The defaults fix the text for a computer that is not set up yet, with its absent times and
  // versions written as null.
  expect_file_form(AgentRuntimeStatus{},
                   "{\n"
                   "  \"schema\": \"vqx.agent-runtime-status.v1\",\n"
                   "  \"state\": \"setup-required\",\n"
                   "  \"message\": \"Open VQX Agent to enroll this computer and choose folders.\",\n"
                   "  \"installed\": true,\n"
                   "  \"enrolled\": false,\n"
                   "  \"repositoryReady\": false,\n"
                   "  \"serviceReachable\": false,\n"
                   "  \"authorizedTargets\": 0,\n"
                   "  \"serviceVersion\": null,\n"
                   "  \"latestAgentVersion\": null,\n"
                   "  \"agentUpdateAvailable\": false,\n"
                   "  \"compatibility\": \"unknown\",\n"
                   "  \"active\": false,\n"
                   "  \"lastContactAt\": null,\n"
                   "  \"lastBackupAttemptAt\": null,\n"
                   "  \"lastBackupAt\": null,\n"
                   "  \"lastError\": null\n"
                   "}");
  AgentRuntimeStatus status;
  status.state = "connected";
  status.message = "line\nbreak \x01";
  status.enrolled = true;
  // This is 2^64 - 1, the largest 64-bit count. A reader that went through a double would round it
  // to 2^64 and fail the comparison.
  status.authorized_targets = 18446744073709551615ull;
  status.service_version = "2.0";
  status.latest_agent_version = "0.5";
  status.last_contact_at = "2026-01-05T10:20:30+00:00";
  status.last_error = "\xc3\xa9";
  expect_file_form(status,
                   "{\n"
                   "  \"schema\": \"vqx.agent-runtime-status.v1\",\n"
                   "  \"state\": \"connected\",\n"
                   "  \"message\": \"line\\nbreak \\u0001\",\n"
                   "  \"installed\": true,\n"
                   "  \"enrolled\": true,\n"
                   "  \"repositoryReady\": false,\n"
                   "  \"serviceReachable\": false,\n"
                   "  \"authorizedTargets\": 18446744073709551615,\n"
                   "  \"serviceVersion\": \"2.0\",\n"
                   "  \"latestAgentVersion\": \"0.5\",\n"
                   "  \"agentUpdateAvailable\": false,\n"
                   "  \"compatibility\": \"unknown\",\n"
                   "  \"active\": false,\n"
                   "  \"lastContactAt\": \"2026-01-05T10:20:30+00:00\",\n"
                   "  \"lastBackupAttemptAt\": null,\n"
                   "  \"lastBackupAt\": null,\n"
                   "  \"lastError\": \"\xc3\xa9"
                   "\"\n"
                   "}");

  // The seconds are 2^53 - 1, the largest value validation accepts. The start time is kept as
  // text, so its fraction .5 and its +00:00 come back unchanged.
  expect_file_form(BackupTiming{.started_at = "2026-01-05T10:20:30.5+00:00", .elapsed_seconds = 9007199254740991ull,
                                .outcome = "failed"},
                   "{\n"
                   "  \"schema\": \"vqx.agent-backup-timing.v1\",\n"
                   "  \"startedAt\": \"2026-01-05T10:20:30.5+00:00\",\n"
                   "  \"elapsedSeconds\": 9007199254740991,\n"
                   "  \"outcome\": \"failed\"\n"
                   "}");
  // The counts run from 1 to 11 without a repeat, so two members swapped in writing or reading
  // would show. This is the one record here whose file form has no schema member.
  const BackupProgress progress{.phase = "uploading", .source_index = 1, .source_count = 2, .files_scanned = 3,
                                .total_files = 4, .bytes_scanned = 5, .total_bytes = 6, .objects_prepared = 7,
                                .total_objects = 8, .objects_uploaded = 9, .objects_reused = 10, .bytes_uploaded = 11,
                                .resumed_preparation = true, .last_progress_at = "2026-01-05T10:20:30Z"};
  expect_file_form(progress,
                   "{\n"
                   "  \"phase\": \"uploading\",\n"
                   "  \"sourceIndex\": 1,\n"
                   "  \"sourceCount\": 2,\n"
                   "  \"filesScanned\": 3,\n"
                   "  \"totalFiles\": 4,\n"
                   "  \"bytesScanned\": 5,\n"
                   "  \"totalBytes\": 6,\n"
                   "  \"objectsPrepared\": 7,\n"
                   "  \"totalObjects\": 8,\n"
                   "  \"objectsUploaded\": 9,\n"
                   "  \"objectsReused\": 10,\n"
                   "  \"bytesUploaded\": 11,\n"
                   "  \"resumedPreparation\": true,\n"
                   "  \"lastProgressAt\": \"2026-01-05T10:20:30Z\"\n"
                   "}");
  // The four counts differ for the same reason, and errors is left at its default of 0, the value
  // that a saved record needs.
  expect_file_form(RecoveryReadyEvidence{.commit_id = "c", .target_device_id = "t",
                                         .verified_at = "2026-01-05T10:20:30Z", .files_checked = 1,
                                         .directories_checked = 2, .chunks_checked = 3, .bytes_checked = 4},
                   "{\n"
                   "  \"schema\": \"vqx.agent-recovery-ready.v1\",\n"
                   "  \"commitId\": \"c\",\n"
                   "  \"targetDeviceId\": \"t\",\n"
                   "  \"verifiedAt\": \"2026-01-05T10:20:30Z\",\n"
                   "  \"filesChecked\": 1,\n"
                   "  \"directoriesChecked\": 2,\n"
                   "  \"chunksChecked\": 3,\n"
                   "  \"bytesChecked\": 4,\n"
                   "  \"errors\": 0\n"
                   "}");
  expect_file_form(SpoolSettings{.ceiling_mib = 600},
                   "{\n"
                   "  \"schema\": \"vqx.agent-spool-settings.v1\",\n"
                   "  \"ceilingMiB\": 600\n"
                   "}");
}

// Each case starts from fresh default settings and makes one change, so the message belongs to
// that change. Only the case that breaks a source and an exclusion together tests the order of the
// rules.
TEST(AgentSettings, ValidationPicksTheMessageOfTheFirstBrokenRule) {
  struct Case {
    const char* what;
    void (*change)(AgentSettings&);
    std::string_view message;  // empty: valid
  };
  // The interval runs from 15 minutes to 10080, which is 7 * 24 * 60, or one week. A list of 65
  // exclusions gets the settings message, while a bad entry within the list gets the exclusions
  // message. The string with a NUL is given its length of 4, since it would otherwise end after
  // "/a". The long source is "/" plus 4096 letters, 4097 bytes in all.
  const Case cases[] = {
      {"interval 15", [](AgentSettings& s) { s.interval_minutes = 15; }, ""},
      {"interval 10080", [](AgentSettings& s) { s.interval_minutes = 10080; }, ""},
      {"interval 14", [](AgentSettings& s) { s.interval_minutes = 14; }, kSettingsInvalid},
      {"interval 10081", [](AgentSettings& s) { s.interval_minutes = 10081; }, kSettingsInvalid},
      {"33 sources", [](AgentSettings& s) { for (int i = 0; i < 33; ++i) s.sources.push_back("/s" + std::to_string(i)); }, kSettingsInvalid},
      {"32 sources", [](AgentSettings& s) { for (int i = 0; i < 32; ++i) s.sources.push_back("/s" + std::to_string(i)); }, ""},
      {"relative source", [](AgentSettings& s) { s.sources = {"Documents"}; }, kSettingsInvalid},
      {"empty source", [](AgentSettings& s) { s.sources = {""}; }, kSettingsInvalid},
      {"NUL in source", [](AgentSettings& s) { s.sources = {std::string("/a\0b", 4)}; }, kSettingsInvalid},
      {"4097-byte source", [](AgentSettings& s) { s.sources = {"/" + std::string(4096, 'a')}; }, kSettingsInvalid},
      {"two equal sources", [](AgentSettings& s) { s.sources = {"/a", "/a"}; }, kSettingsInvalid},
      {"wildcard exclusion", [](AgentSettings& s) { s.exclusions = {"*.tmp", "cache*"}; }, ""},
      {"two wildcards", [](AgentSettings& s) { s.exclusions = {"*.*"}; }, kExclusionsInvalid},
      {"slash", [](AgentSettings& s) { s.exclusions = {"a/b"}; }, kExclusionsInvalid},
      {"backslash", [](AgentSettings& s) { s.exclusions = {"a\\b"}; }, kExclusionsInvalid},
      {"empty exclusion", [](AgentSettings& s) { s.exclusions = {""}; }, kExclusionsInvalid},
      {"129-byte exclusion", [](AgentSettings& s) { s.exclusions = {std::string(129, 'x')}; }, kExclusionsInvalid},
      {"repeated exclusion", [](AgentSettings& s) { s.exclusions = {"a", "a"}; }, kExclusionsInvalid},
      {"65 exclusions", [](AgentSettings& s) { s.exclusions.clear(); for (int i = 0; i < 65; ++i) s.exclusions.push_back("e" + std::to_string(i)); }, kSettingsInvalid},
      {"bad source before bad exclusion", [](AgentSettings& s) { s.sources = {"rel"}; s.exclusions = {""}; }, kSettingsInvalid},
      {"other schema", [](AgentSettings& s) { s.schema = "vqx.agent-settings.v2"; }, kSettingsInvalid},
  };
  for (const auto& c : cases) {
    AgentSettings settings;
    // The lambdas capture nothing, so they convert to the plain function pointers in the table.
    c.change(settings);
    const auto result = settings.validate();
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what;
    } else {
      ASSERT_TRUE(result.has_error()) << c.what;
      EXPECT_EQ(result.error().display(), c.message) << c.what;
      // Broken rules share this kind whichever message they carry; a file that does not decode
      // reports Encoding instead.
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
    }
  }
}

TEST(AgentSettings, AMissingExclusionListMeansNoExclusionsAndExtraMembersDoNotDecode) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // The document has no exclusions member. The result is an empty list, not the four default names
  // that an absent file gives.
  test::write_file(path, R"({"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":60,"sources":["/a"]})");
  const auto settings = load_settings(path).value();
  EXPECT_TRUE(settings.exclusions.empty());
  EXPECT_EQ(settings.source_paths(), std::vector<std::filesystem::path>{"/a"});

  test::write_file(path, R"({"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":60,"sources":[],"x":1})");
  // One unknown member is enough to refuse the file, although the values it does hold are
  // acceptable. The message is the malformed one, not the one for broken rules.
  EXPECT_EQ(load_settings(path).error().display(), kMalformed);
  EXPECT_EQ(load_settings(path).error().kind(), ErrorKind::Encoding);
}

TEST(StateRecords, SaveWritesThePrettyFormAndLeavesTheTargetWholeOnFailure) {
  TempDir dir;
  // Nothing in the test creates the state directory, so the save has to make it, and with the
  // private mode checked below.
  const auto path = dir / "state" / "transfer-policy.json";
  TransferPolicy policy;
  // A full device id here is "dev_" followed by 20 characters; "dev_abc" is refused in the
  // validation test below.
  policy.preferred_target_device_id = "dev_abcdefghijklmnopqrst";
  ASSERT_TRUE(save_transfer_policy(path, policy).has_value());
  // The saved file ends with a line break that to_json does not produce; the save adds it.
  EXPECT_EQ(test::read_file(path),
                   "{\n  \"schema\": \"vqx.agent-transfer-policy.v1\",\n  \"paused\": false,\n"
                   "  \"bandwidthLimitKibPerSecond\": 0,\n  \"currentNetworkMetered\": false,\n"
                   "  \"allowMeteredNetwork\": false,\n  \"preferredTargetDeviceId\": \"dev_abcdefghijklmnopqrst\",\n"
                   "  \"retryAttempts\": 3\n}\n");
  // Owner-only modes matter for reading back as well: the settings loader refuses a file that its
  // group can read.
  EXPECT_EQ(test::file_mode(path), 0600u);
  EXPECT_EQ(test::file_mode(path.parent_path()), 0700u);

  const std::string before = test::read_file(path);
  TransferPolicy bad;
  bad.retry_attempts = 0;
  // A policy that fails validation must leave the earlier file byte for byte as it was, so a bad
  // save costs nothing already stored.
  EXPECT_EQ(save_transfer_policy(path, bad).error().display(), "VQX transfer policy is invalid");
  EXPECT_EQ(test::read_file(path), before);

  // A temporary left by an earlier failed save of this process is replaced.
  test::write_file(path.parent_path() / (".settings-" + std::to_string(::getpid()) + ".tmp"), "junk");
  EXPECT_TRUE(save_transfer_policy(path, policy).has_value());
  // Reading the policy back shows that the leftover text did not reach the target file.
  EXPECT_EQ(load_transfer_policy(path).value(), policy);
}

TEST(TransferPolicy, ValidationAndDecodingLimits) {
  struct Case {
    const char* what;
    void (*change)(TransferPolicy&);
    bool valid;
  };
  // Each limit is tried on both sides. The bandwidth limit of 1048576 KiB per second is 1 GiB per
  // second, and 1048577 is the first value refused.
  const Case cases[] = {
      {"retry 0", [](TransferPolicy& p) { p.retry_attempts = 0; }, false},
      {"retry 11", [](TransferPolicy& p) { p.retry_attempts = 11; }, false},
      {"retry 10", [](TransferPolicy& p) { p.retry_attempts = 10; }, true},
      {"bandwidth 1048577", [](TransferPolicy& p) { p.bandwidth_limit_kib_per_second = 1048577; }, false},
      {"bandwidth 1048576", [](TransferPolicy& p) { p.bandwidth_limit_kib_per_second = 1048576; }, true},
      {"short device id", [](TransferPolicy& p) { p.preferred_target_device_id = "dev_abc"; }, false},
  };
  for (const auto& c : cases) {
    TransferPolicy policy;
    c.change(policy);
    EXPECT_EQ(policy.validate().has_value(), c.valid) << c.what;
  }
  const auto doc = parse_json(
      R"({"schema":"vqx.agent-transfer-policy.v1","paused":false,"bandwidthLimitKibPerSecond":0,)"
      R"("currentNetworkMetered":false,"allowMeteredNetwork":false,"retryAttempts":300})");
  ASSERT_TRUE(doc.has_value());
  // from_json must refuse this document by itself, since validate() is not called on the way.
  EXPECT_FALSE(TransferPolicy::from_json(*doc).has_value());
}

TEST(SpoolSettings, AbsentIs2GiBAndTheCeilingIsBoundedAndDecodedStrictly) {
  TempDir dir;
  const auto absent = load_spool_settings(dir / "spool-settings.json").value();
  // 2'147'483'648 bytes are 2048 MiB, the ceiling that applies until a file is saved.
  EXPECT_EQ(absent.ceiling_bytes(), 2'147'483'648u);

  // The range is 8 MiB to 2^40 MiB, both included. The upper end is 2^60 bytes, so the ceiling in
  // bytes still fits a 64-bit integer.
  const std::pair<std::uint64_t, bool> cases[] = {{7, false}, {8, true}, {1ull << 40, true}, {(1ull << 40) + 1, false}};
  for (const auto& [mib, valid] : cases) {
    EXPECT_EQ(SpoolSettings{.ceiling_mib = mib}.validate().has_value(), valid) << mib;
  }
  ASSERT_TRUE(save_spool_settings(dir / "spool-settings.json", SpoolSettings{.ceiling_mib = 600}).has_value());
  // The record holds MiB and ceiling_bytes() multiplies: 600 * 1'048'576 is 629'145'600.
  EXPECT_EQ(load_spool_settings(dir / "spool-settings.json").value().ceiling_bytes(), 600u * 1'048'576);
  const auto extra = parse_json(R"({"schema":"vqx.agent-spool-settings.v1","ceilingMiB":600,"floorMiB":1})");
  ASSERT_TRUE(extra.has_value());
  // The ceiling itself is fine; the extra floorMiB member makes decoding fail.
  EXPECT_FALSE(SpoolSettings::from_json(*extra).has_value());
}

// Sets just the identifying members, so a test that adds one more knows that the addition causes
// any difference.
ManagedPolicy minimal_policy() {
  ManagedPolicy p;
  p.repository_id = "repo-1";
  p.revision = "r1";
  p.issued_at = "2026-01-05T10:20:30Z";
  return p;
}

TEST(ManagedPolicy, ApplyOverridesOnlyPresentMembers) {
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {"/a"};
  TransferPolicy transfer;
  transfer.paused = true;

  // apply changes both of its arguments in place, so the test works on copies and keeps the
  // originals to compare with.
  AgentSettings s1 = settings;
  TransferPolicy t1 = transfer;
  minimal_policy().apply(s1, t1);
  // A policy with no optional member set changes nothing, even though it is a valid policy.
  EXPECT_EQ(s1, settings);
  EXPECT_EQ(t1, transfer);

  ManagedPolicy full = minimal_policy();
  full.automatic_backups_enabled = false;
  full.interval_minutes = 30;
  full.exclusions = {"*.iso"};
  full.bandwidth_limit_kib_per_second = 512;
  full.allow_metered_network = true;
  full.apply(s1, t1);
  // Local settings had backups enabled, so a present false really overrides; it is not taken as
  // absent.
  EXPECT_FALSE(s1.enabled);
  EXPECT_EQ(s1.interval_minutes, 30u);
  EXPECT_EQ(s1.exclusions, std::vector<std::string>{"*.iso"});
  // The sources and the pause flag have no counterpart in a managed policy and stay as the user
  // set them.
  EXPECT_EQ(s1.sources, settings.sources);
  EXPECT_EQ(t1.bandwidth_limit_kib_per_second, 512u);
  EXPECT_TRUE(t1.allow_metered_network);
  EXPECT_TRUE(t1.paused);

  ManagedPolicy empty_list = minimal_policy();
  empty_list.exclusions = {};
  AgentSettings s2 = settings;
  empty_list.apply(s2, t1);
  // An empty managed list counts as absent. The local exclusions survive, so a managed policy
  // cannot clear them this way.
  EXPECT_EQ(s2.exclusions, settings.exclusions);
}

TEST(ManagedPolicy, ValidatesAndRoundTrips) {
  TempDir dir;
  ManagedPolicy policy = minimal_policy();
  policy.exclusions = {"a", "a"};  // repeats are not checked for managed exclusions
  ASSERT_TRUE(save_managed_policy(dir / "managed-policy.json", policy).has_value());
  // The repeated entry has to come back twice: saving neither refuses it nor folds it into one.
  EXPECT_EQ(load_managed_policy(dir / "managed-policy.json").value(), policy);

  ManagedPolicy bad = minimal_policy();
  bad.issued_at = "yesterday";
  EXPECT_EQ(bad.validate().error().display(), "VQX managed policy is invalid");
  // Starting again from the minimal policy removes the bad time, so the interval of 14, one below
  // the minimum, is the only fault left.
  bad = minimal_policy();
  bad.interval_minutes = 14;
  EXPECT_TRUE(bad.validate().has_error());
}

TEST(RuntimeStatus, LastErrorIsBoundedAndTimesMustParse) {
  AgentRuntimeStatus status;
  // 500 bytes is the longest error a status may hold, and bounded_last_error cuts to the same
  // length.
  status.last_error = std::string(500, 'e');
  EXPECT_TRUE(status.validate().has_value());
  status.last_error = std::string(501, 'e');
  EXPECT_EQ(status.validate().error().display(), "VQX Agent runtime status is invalid");
  // Each broken member is reset before the next one is tried; otherwise the old fault would still
  // make validation fail and hide a missing rule.
  status.last_error.reset();
  status.last_contact_at = "not a time";
  EXPECT_TRUE(status.validate().has_error());
  status.last_contact_at.reset();
  // The state must be one of the known words; "setup-required" and "connected" are two that pass
  // elsewhere in these tests.
  status.state = "sleeping";
  EXPECT_TRUE(status.validate().has_error());
}

TEST(BackupRecords, ProgressTimingAndEvidenceRules) {
  BackupProgress progress;
  progress.source_index = 3;
  progress.source_count = 2;
  EXPECT_EQ(progress.validate().error().display(), "VQX backup progress state is invalid");
  // The index may equal the count, so 2 of 2 is valid and 3 of 2 is not.
  progress.source_index = 2;
  EXPECT_TRUE(progress.validate().has_value());

  BackupTiming timing{.started_at = "2026-01-05T10:20:30+00:00"};
  EXPECT_TRUE(timing.validate().has_value());
  // This is 2^53, one more than the largest accepted value, above which a double no longer holds
  // every whole number.
  timing.elapsed_seconds = 9007199254740992ULL;
  EXPECT_EQ(timing.validate().error().display(), "VQX backup timing state is invalid");

  TempDir dir;
  RecoveryReadyEvidence evidence{.commit_id = "c1", .target_device_id = "dev_t", .verified_at = "2026-01-05T10:20:30Z"};
  ASSERT_TRUE(save_recovery_ready(dir / "recovery-ready.json", evidence).has_value());
  EXPECT_EQ(load_recovery_ready(dir / "recovery-ready.json").value(), evidence);
  // Evidence with even one error is no evidence: both saving and loading refuse it.
  evidence.errors = 1;
  EXPECT_EQ(save_recovery_ready(dir / "recovery-ready.json", evidence).error().display(),
                   "VQX recovery verification evidence is invalid");
  // The save has just refused this record, so the file is written directly to reach the check on
  // the loading side.
  test::write_file(dir / "recovery-ready.json", evidence.to_json());
  EXPECT_EQ(load_recovery_ready(dir / "recovery-ready.json").error().display(),
                   "VQX recovery verification evidence is invalid");
}

TEST(BackupIsDue, FollowsScheduleActivityAndWholeMinutes) {
  // Fixing the clock makes the minute edges exact. The settings keep the default interval of 240
  // minutes, so the turning point is 06:00:00Z.
  const UtcTime now = *parse_rfc3339("2026-01-05T10:00:00Z");
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {"/a"};
  AgentRuntimeStatus status;
  struct Case {
    const char* what;
    std::optional<std::string> last_attempt;
    bool active;
    bool due;
  };
  // Only whole minutes count: from 06:00:01 to 10:00:00 is 3 h 59 min 59 s, which is 239 minutes
  // and not due. With its offset, 08:00:00+02:00 is 06:00:00Z and is due. An unreadable time
  // counts as no attempt, so it cannot block backups for good, while a time in the future is not
  // due.
  const Case cases[] = {
      {"never attempted", std::nullopt, false, true},
      {"unreadable last attempt", "garbage", false, true},
      {"239 min 59 s ago", "2026-01-05T06:00:01Z", false, false},
      {"exactly 240 min ago", "2026-01-05T06:00:00Z", false, true},
      {"240 min ago by offset", "2026-01-05T08:00:00+02:00", false, true},
      {"in the future", "2026-01-05T11:00:00Z", false, false},
      {"active", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    status.last_backup_attempt_at = c.last_attempt;
    // The active case has no last attempt and would be due otherwise, so the running backup alone
    // holds it back.
    status.active = c.active;
    EXPECT_EQ(AgentRuntimeStatus::backup_is_due(status, settings, now), c.due) << c.what;
  }
  // The loop ends with active set. Clearing it leaves the disabled switch as the only reason for
  // the refusal below.
  status = AgentRuntimeStatus{};
  settings.enabled = false;
  EXPECT_FALSE(AgentRuntimeStatus::backup_is_due(status, settings, now));
  settings.enabled = true;
  // With backups enabled again and no attempt recorded, the empty source list is now the one thing
  // that prevents a backup.
  settings.sources.clear();
  EXPECT_FALSE(AgentRuntimeStatus::backup_is_due(status, settings, now));
}

}  // namespace
}  // namespace vqx

namespace vqx {
namespace {

TEST(BoundedLastError, KeepsShortTextsAndCutsLongOnesOnACharacterBoundary) {
  EXPECT_EQ(bounded_last_error("short"), "short");
  EXPECT_EQ(bounded_last_error(std::string(500, 'a')), std::string(500, 'a'));
  // The limit counts bytes, and nothing such as an ellipsis is added to mark the cut.
  EXPECT_EQ(bounded_last_error(std::string(501, 'a')), std::string(500, 'a'));
  // A two-byte character straddling byte 500 is dropped whole, never split.
  const std::string straddling = std::string(499, 'a') + "\xc3\xa9" + "tail";
  // The character fills the 500th and 501st bytes, so a plain cut at 500 would keep its first byte
  // alone. The result is 499 bytes, shorter than the limit.
  EXPECT_EQ(bounded_last_error(straddling), std::string(499, 'a'));
  // The shortened text must still be valid inside a JSON string, or a status file holding it could
  // not be read back.
  EXPECT_TRUE(parse_json("\"" + bounded_last_error(straddling) + "\"").has_value());
}

}  // namespace
}  // namespace vqx
