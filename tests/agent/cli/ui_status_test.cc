// End-to-end tests of `ui-status`: the document the menu-bar application reads.
#include <gtest/gtest.h>

#include "agent/backup/backup_lock.h"
#include "agent/commands/commands.h"
#include "keychain/item_secret_store.h"
#include "os/file_secret_items.h"
#include "product/build_config.h"
#include "settings/agent_settings.h"
#include "settings/managed_policy.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "text/json_object_reader.h"

namespace vqx {
namespace {

using test::TempDir;

// Searches the name and value pairs in order and returns a pointer into the object, so the pointer
// lives only as long as the document it was taken from. The argument must be a JSON object,
// because as_object() is dereferenced unchecked. An absent name gives nullptr, which tests use to
// tell a missing member from one that is null.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  for (const auto& [name, value] : *object.as_object()) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Gives "<absent>" for a missing member and for one that is not a string, null included, so a
// failed comparison prints readable text instead of crashing.
std::string text_of(const JsonValue& object, std::string_view key) {
  const JsonValue* v = member(object, key);
  return v != nullptr && v->as_string() ? *v->as_string() : "<absent>";
}

// Missing, non-boolean and false all come back as false. An EXPECT_FALSE on this therefore does
// not prove that the member is present; the exact-bytes test does that.
bool bool_of(const JsonValue& object, std::string_view key) {
  const JsonValue* v = member(object, key);
  return v != nullptr && v->as_bool() && *v->as_bool();
}

// Runs the built agent as a child process against a private state directory and a private data
// directory. The two sides share nothing but files and the backup lock: a test writes state files,
// runs ui-status and reads the JSON it prints.
class UiStatus : public ::testing::Test {
 protected:
  // Runs ui-status and parses its output. XDG_DATA_HOME points at data_, so the key lookup stays
  // inside the test's directory. The checks are EXPECTs because the function returns a value; if
  // the output does not parse, the test is marked failed and a default JsonValue comes back.
  JsonValue run_ok() {
    const auto result = test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                                           .arguments = {"ui-status", "--state", state_.string()},
                                           .input = {},
                                           .environment = {{"XDG_DATA_HOME", data_.string()}}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.back(), '\n');
    auto doc = parse_json(result.out);
    EXPECT_TRUE(doc.has_value()) << result.out;
    return doc ? *doc : JsonValue();
  }
  // Each call runs the program again and returns the runtime object by value, so a result taken
  // earlier stays as it was when the files change and a second run follows.
  JsonValue runtime() {
    document_ = run_ok();
    return *member(document_, "runtime");
  }
  // An empty JSON object in config.json is enough for the report to say enrolled; its contents are
  // not needed for these tests.
  void enroll() {
    std::filesystem::create_directories(state_);
    test::write_file(state_ / "config.json", "{}");
  }
  // Writes a 32-byte secret where the program will look when XDG_DATA_HOME is data_. The directory
  // and the ".identity.v1" name must match the program's own, or repositoryReady stays false. It
  // uses the current data_, so a test that changes data_ must do so before calling this.
  void store_repository_key() {
    ItemSecretStore store(std::make_unique<FileSecretItems>(data_ / std::string(build::kAgentIdentifier) / "keychain",
                                                            std::string(build::kAgentIdentifier) + ".identity.v1"));
    ASSERT_TRUE(store.put_repository_secret(std::vector<std::uint8_t>(32, 9)).has_value());
  }
  // Holds the backup lock as a running backup does, until the returned descriptor closes.
  UniqueFd hold_backup_lock() {
    // The outer value says the attempt itself worked, the inner one that the lock was obtained. If
    // either is missing the test fails and an empty descriptor is returned, which holds nothing.
    auto lock = backup::try_backup_process_lock(state_);
    EXPECT_TRUE(lock.has_value() && lock.value().has_value());
    return lock.has_value() && lock.value() ? std::move(*lock.value()) : UniqueFd();
  }
  // ASSERT_TRUE in a helper leaves the helper, not the test. After a failed save the test body
  // still runs on, with the failure recorded.
  void save(const AgentRuntimeStatus& status) { ASSERT_TRUE(save_status(state_ / "status.json", status).has_value()); }
  void save(const AgentSettings& settings) { ASSERT_TRUE(save_settings(state_ / "settings.json", settings).has_value()); }

  TempDir dir_;
  // Initialised from dir_, so dir_ has to stay declared above both paths.
  std::filesystem::path state_ = dir_ / "state";
  std::filesystem::path data_ = dir_ / "data";
  JsonValue document_;
};

// Nothing has been written, not even the state directory, so every value here is a default of the
// program.
TEST_F(UiStatus, FreshInstallationReportsSetupWithDefaults) {
  const JsonValue doc = run_ok();
  EXPECT_EQ(text_of(doc, "schema"), "vqx.agent-ui-status.v1");
  EXPECT_EQ(text_of(doc, "agentVersion"), build::kAgentVersion);
  const JsonValue& rt = *member(doc, "runtime");
  EXPECT_EQ(text_of(rt, "state"), "setup-required");
  EXPECT_EQ(text_of(rt, "message"), "Enter a one-time invitation to enroll this computer.");
  EXPECT_FALSE(bool_of(rt, "enrolled"));
  EXPECT_FALSE(bool_of(rt, "recoveryReady"));
  const JsonValue& progress = *member(rt, "backupProgress");
  EXPECT_EQ(text_of(progress, "phase"), "idle");
  // Left out altogether when there is no timing to show, whereas preferredTargetDeviceId below is
  // present with the value null. The reader must handle the two forms differently.
  EXPECT_EQ(member(progress, "elapsedSeconds"), nullptr);
  EXPECT_EQ(member(*member(doc, "settings"), "exclusions")->as_array()->size(), 4u);
  EXPECT_TRUE(member(*member(doc, "transferPolicy"), "preferredTargetDeviceId")->is_null());
}

TEST_F(UiStatus, EveryObjectListsItsMembersInByteOrder) {
  const JsonValue doc = run_ok();
  // A std::function, so that the lambda can call itself by name. It compares neighbours with a
  // strict less-than, which rejects duplicate names as well as wrong order, and descends into
  // member objects but not into arrays.
  const std::function<void(const JsonValue&)> check = [&](const JsonValue& v) {
    if (const auto* object = v.as_object()) {
      for (std::size_t i = 1; i < object->size(); ++i) EXPECT_LT((*object)[i - 1].first, (*object)[i].first);
      for (const auto& [name, child] : *object) check(child);
    }
  };
  check(doc);
}

// The application reads these bytes; every member, null and number form is fixed.
TEST_F(UiStatus, TheWholeDocumentKeepsItsExactBytes) {
  std::filesystem::create_directories(state_);
  // Several stored values are meant to differ from the report. With no config.json, "attention"
  // becomes "setup-required" and the message is replaced, and because the service is reachable it
  // gets the "VQX service is reachable." opening. The stored agentUpdateAvailable is false but is
  // reported true, since 9.0.0 is newer than the agent. lastError passes through unchanged.
  test::write_file(state_ / "status.json",
                   R"({"schema":"vqx.agent-runtime-status.v1","state":"attention","message":"Something \"odd\"\n",)"
                   R"("installed":true,"enrolled":false,"repositoryReady":false,"serviceReachable":true,)"
                   R"("authorizedTargets":2,"serviceVersion":"2.1","latestAgentVersion":"9.0.0",)"
                   R"("agentUpdateAvailable":false,"compatibility":"compatible","active":false,)"
                   R"("lastContactAt":"2026-01-05T10:20:30+00:00","lastBackupAttemptAt":"2026-01-05T10:20:30+00:00",)"
                   R"("lastBackupAt":null,"lastError":"boom"})");
  // The counts run from 1 to 11 without a repeat, so two members swapped by mistake would show up
  // in the output.
  test::write_file(state_ / "backup-progress.json",
                   R"({"phase":"completed","sourceIndex":1,"sourceCount":2,"filesScanned":3,"totalFiles":4,)"
                   R"("bytesScanned":5,"totalBytes":6,"objectsPrepared":7,"totalObjects":8,"objectsUploaded":9,)"
                   R"("objectsReused":10,"bytesUploaded":11,"resumedPreparation":true,)"
                   R"("lastProgressAt":"2026-01-05T10:21:30+00:00"})");
  // startedAt equals lastBackupAttemptAt in the status above, which ties this timing to the
  // attempt shown; its 61 seconds appear as elapsedSeconds inside backupProgress.
  test::write_file(state_ / "backup-timing.json",
                   R"({"schema":"vqx.agent-backup-timing.v1","startedAt":"2026-01-05T10:20:30+00:00",)"
                   R"("elapsedSeconds":61,"outcome":"completed"})");
  test::write_file(state_ / "transfer-policy.json",
                   R"({"schema":"vqx.agent-transfer-policy.v1","paused":false,"bandwidthLimitKibPerSecond":512,)"
                   R"("currentNetworkMetered":true,"allowMeteredNetwork":false,)"
                   R"("preferredTargetDeviceId":"dev_abcdefghijklmnopqrst","retryAttempts":4})");
  test::write_file(state_ / "settings.json",
                   R"({"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":60,"sources":["/data/a"],)"
                   R"("exclusions":["*.tmp"]})");

  const auto result = test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                                         .arguments = {"ui-status", "--state", state_.string()},
                                         .input = {},
                                         .environment = {{"XDG_DATA_HOME", data_.string()}}});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The raw strings are cut at a fixed width, even within words, and join without separators; the
  // final newline is a separate ordinary literal because a raw string would not turn \n into one.
  // The agent version is spelled out here, so a version change must be made in this text too.
  EXPECT_EQ(result.out,
            R"({"agentVersion":"0.4.12-beta.1","runtime":{"active":false,"agentUpdateAvailable":true,"authorizedTar)"
            R"(gets":2,"backupProgress":{"bytesScanned":5,"bytesUploaded":11,"elapsedSeconds":61,"filesScanned":3,")"
            R"(lastProgressAt":"2026-01-05T10:21:30+00:00","objectsPrepared":7,"objectsReused":10,"objectsUploaded")"
            R"(:9,"phase":"completed","resumedPreparation":true,"sourceCount":2,"sourceIndex":1,"totalBytes":6,"tot)"
            R"(alFiles":4,"totalObjects":8},"compatibility":"compatible","enrolled":false,"installed":true,"lastBac)"
            R"(kupAt":null,"lastBackupAttemptAt":"2026-01-05T10:20:30+00:00","lastContactAt":"2026-01-05T10:20:30+0)"
            R"(0:00","lastError":"boom","latestAgentVersion":"9.0.0","message":"VQX service is reachable. Enter a o)"
            R"(ne-time invitation to enroll this computer.","recoveryReady":false,"repositoryReady":false,"schema":)"
            R"("vqx.agent-runtime-status.v1","serviceReachable":true,"serviceVersion":"2.1","state":"setup-required)"
            R"("},"schema":"vqx.agent-ui-status.v1","settings":{"enabled":true,"exclusions":["*.tmp"],"intervalMinu)"
            R"(tes":60,"schema":"vqx.agent-settings.v1","sources":["/data/a"]},"transferPolicy":{"allowMeteredNetwo)"
            R"(rk":false,"bandwidthLimitKibPerSecond":512,"currentNetworkMetered":true,"paused":false,"preferredTar)"
            R"(getDeviceId":"dev_abcdefghijklmnopqrst","retryAttempts":4,"schema":"vqx.agent-transfer-policy.v1"}})"
            "\n");
}

// Each row stores a status, settings and perhaps a key, then checks what the report makes of them.
// Disabled backups turn an idle status into "paused". Once enabled again, a stored "paused" is
// worked out anew from the key and the target count: no key waits for the key, a key with 2
// targets is "connected", a key with 0 targets is offline. Other stored states are kept, unless no
// folder is chosen.
TEST_F(UiStatus, StateAndMessageFollowSettingsActivityAndTheKey) {
  struct Case {
    const char* what;
    std::string stored_state;
    bool enabled;
    bool with_sources;
    bool active;
    bool key;
    std::uint64_t targets;
    std::string state;
    std::string message;
  };
  const std::string kept = "Stored message.";
  const Case cases[] = {
      {"disabled overrides connected", "connected", false, true, false, true, 1, "paused", "Automatic backups are paused."},
      {"disabled while active keeps", "backing-up", false, true, true, true, 1, "backing-up", kept},
      {"no folders", "connected", true, false, false, true, 1, "setup-required", "Choose at least one folder to protect."},
      {"enabled keeps non-paused", "attention", true, true, false, true, 1, "attention", kept},
      {"paused without key", "paused", true, true, false, false, 1, "waiting-for-target",
       "Connected securely; waiting for the target repository key."},
      {"paused with key and target", "paused", true, true, false, true, 2, "connected",
       "Automatic protection is enabled and the authorized target is online."},
      {"paused with key, no target", "paused", true, true, false, true, 0, "waiting-for-target",
       "Connected securely; the authorized target is currently offline."},
  };
  for (const auto& c : cases) {
    // Every row gets fresh directories, so a key stored for one row cannot make the next one
    // ready. The paths must be switched before enroll() and the saves below, which write through
    // them.
    TempDir scratch;
    state_ = scratch / "state";
    data_ = scratch / "data";
    enroll();
    if (c.key) store_repository_key();
    AgentSettings settings;
    settings.enabled = c.enabled;
    if (c.with_sources) settings.sources = {"/a"};
    save(settings);
    AgentRuntimeStatus status;
    status.state = c.stored_state;
    status.message = kept;
    status.active = c.active;
    status.authorized_targets = c.targets;
    save(status);
    // The active row needs a held lock; otherwise the report would take the backup for an
    // interrupted one and repair the status instead of keeping it. Being declared after scratch,
    // the descriptor closes before the directory is removed.
    const UniqueFd running = c.active ? hold_backup_lock() : UniqueFd();
    const JsonValue rt = runtime();
    EXPECT_EQ(text_of(rt, "state"), c.state) << c.what;
    EXPECT_EQ(text_of(rt, "message"), c.message) << c.what;
    EXPECT_EQ(bool_of(rt, "repositoryReady"), c.key) << c.what;
    EXPECT_TRUE(bool_of(rt, "enrolled"));
  }
}

TEST_F(UiStatus, ManagedPolicyShapesTheReportedSettings) {
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {"/a"};
  save(settings);
  ManagedPolicy policy;
  policy.repository_id = "r";
  policy.revision = "1";
  policy.issued_at = "2026-01-05T10:20:30Z";
  // The settings file says enabled and the policy says not. The report shows the settings in
  // effect, so the policy wins.
  policy.automatic_backups_enabled = false;
  ASSERT_TRUE(save_managed_policy(state_ / "managed-policy.json", policy).has_value());
  const JsonValue doc = run_ok();
  EXPECT_FALSE(bool_of(*member(doc, "settings"), "enabled"));
}

// The stored flag is set to the wrong answer both times: true with an equal version, then false
// with 99.0.0. Passing either half therefore requires comparing versions rather than copying the
// flag.
TEST_F(UiStatus, UpdateAvailabilityIsDerivedFromTheLatestVersion) {
  AgentRuntimeStatus status;
  status.agent_update_available = true;
  status.latest_agent_version = std::string(build::kAgentVersion);
  save(status);
  EXPECT_FALSE(bool_of(runtime(), "agentUpdateAvailable"));
  status.latest_agent_version = "99.0.0";
  status.agent_update_available = false;
  save(status);
  EXPECT_TRUE(bool_of(runtime(), "agentUpdateAvailable"));
}

TEST_F(UiStatus, ElapsedTimeOnlyForTheAttemptShownAndRecoveryEvidenceIsOptional) {
  AgentRuntimeStatus status;
  status.active = true;
  status.last_backup_attempt_at = "2026-01-05T10:20:30+00:00";
  save(status);
  BackupProgress progress;
  progress.phase = "uploading";
  ASSERT_TRUE(save_backup_progress(state_ / "backup-progress.json", progress).has_value());
  // The start time is the same text as last_backup_attempt_at above; that match is what lets the
  // 42 seconds count for the attempt shown.
  BackupTiming timing{.started_at = "2026-01-05T10:20:30+00:00", .elapsed_seconds = 42, .outcome = "active"};
  ASSERT_TRUE(save_backup_timing(state_ / "backup-timing.json", timing).has_value());
  RecoveryReadyEvidence evidence{.commit_id = "c", .target_device_id = "t", .verified_at = "2026-01-05T10:20:30Z",
                                 .files_checked = 3};
  ASSERT_TRUE(save_recovery_ready(state_ / "recovery-ready.json", evidence).has_value());

  // Held over both runs, so the status stays active and the differences come from the two files
  // changed in between.
  const UniqueFd running = hold_backup_lock();
  JsonValue rt = runtime();
  EXPECT_EQ(member(*member(rt, "backupProgress"), "elapsedSeconds")->as_unsigned(), 42u);
  EXPECT_TRUE(bool_of(rt, "recoveryReady"));

  // Two independent changes for one run: the outcome takes elapsedSeconds away although the times
  // still match, and the wider file mode below takes recoveryReady away. The command itself still
  // succeeds, unlike with a settings file of that mode.
  timing.outcome = "interrupted";
  ASSERT_TRUE(save_backup_timing(state_ / "backup-timing.json", timing).has_value());
  ::chmod((state_ / "recovery-ready.json").c_str(), 0644);
  rt = runtime();
  EXPECT_EQ(member(*member(rt, "backupProgress"), "elapsedSeconds"), nullptr);
  EXPECT_FALSE(bool_of(rt, "recoveryReady"));
}

// A backup killed with no daemon running leaves "active" behind; the report
// repairs it as the daemon would, and leaves a backup that holds its lock alone.
TEST_F(UiStatus, ABackupWhoseProcessIsGoneIsRepairedAndOneThatRunsIsKept) {
  enroll();
  AgentSettings settings;
  settings.enabled = true;
  settings.sources = {"/a"};
  save(settings);
  AgentRuntimeStatus status;
  status.active = true;
  status.state = "backing-up";
  status.message = "Backing up.";
  save(status);
  BackupProgress progress;
  progress.phase = "uploading";
  ASSERT_TRUE(save_backup_progress(state_ / "backup-progress.json", progress).has_value());

  {
    // The block limits how long the lock is held. The first report must come before any repair,
    // because a repair rewrites the stored status.
    const UniqueFd running = hold_backup_lock();
    const JsonValue rt = runtime();
    EXPECT_TRUE(bool_of(rt, "active"));
    EXPECT_EQ(text_of(rt, "state"), "backing-up");
  }

  // The files are the same as in the block above; only the lock has been released. That alone
  // turns a running backup into an interrupted one.
  const JsonValue rt = runtime();
  EXPECT_FALSE(bool_of(rt, "active"));
  EXPECT_EQ(text_of(rt, "state"), "attention");
  EXPECT_EQ(text_of(rt, "message"),
            "The previous backup attempt was interrupted. Automatic protection will retry on schedule.");
  EXPECT_EQ(text_of(rt, "lastError"), "The previous VQX backup process ended unexpectedly.");
  EXPECT_EQ(text_of(*member(rt, "backupProgress"), "phase"), "failed");
  // Reads the file back because ui-status does more than report here: it writes the repaired
  // status to disk.
  const auto stored = load_status(state_ / "status.json").value();
  EXPECT_FALSE(stored.active) << "repaired on disk, as the daemon repairs it";
  EXPECT_EQ(stored.state, "attention");
}

TEST_F(UiStatus, AnUnsafeSettingsFileFailsTheCommand) {
  save(AgentSettings{});
  ::chmod((state_ / "settings.json").c_str(), 0644);
  // Starts the program directly, since run_ok() expects exit status 0. Group and other read
  // permission on settings.json is enough to refuse it, and the refusal is a single line on the
  // error stream.
  const auto result = test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                                         .arguments = {"ui-status", "--state", state_.string()},
                                         .input = {},
                                         .environment = {{"XDG_DATA_HOME", data_.string()}}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "VQX Agent: VQX Agent local settings permissions are unsafe\n");
}

}  // namespace
}  // namespace vqx
