// execute_fleet_command against a real state directory and real folders: the
// browse roots are folders of the test's own temporary directory.
#include "agent/fleet/fleet_execution.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>

#include "agent/backup/backup_lock.h"

#include "agent/backup/cancel_marker.h"
#include "agent/fleet/fleet_report.h"
#include "os/file_secret_items.h"
#include "product/system_layout.h"
#include "settings/backup_records.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/error_printing.h"
#include "support/fake_processes.h"
#include "support/temp_dir.h"

namespace vqx::fleet {
namespace {

namespace fs = std::filesystem;

// Calls the command execution directly, with real folders and state files but with processes that
// are only counted. The fixture keeps everything an execution works on: the worker slot, settings,
// secret store, browse roots and one result. A test builds a pending command, runs it through the
// fixture, and checks the returned message together with what changed in the result, the slot and
// the state directory. These objects live on between executions in the same test, so a later call
// starts from what an earlier one left.
class FleetExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "ann" / "Documents");
    fs::create_directories(media_);
    fs::create_directories(paths_.state_directory.root());
    roots_text_ = {home_.string(), media_.string()};
    // These are views into the strings filled in just above. They stay valid while those strings
    // are neither changed nor moved, so the text has to be set first and then left alone.
    roots_ = {roots_text_[0], roots_text_[1]};
  }

  PendingFleetCommand pending(std::string_view action) {
    PendingFleetCommand p;
    p.command.command_id = "cmd_0123456789abcdef0123";
    p.command.action = std::string(action);
    p.event_id = "evt_0123456789abcdef0123";
    p.sender.device_id = "dev_target0123456789abcdef";
    return p;
  }

  // Builds a new context for each call around the shared fixture objects. The service client and
  // the update source are null, so only actions that need neither can be run through here. The
  // time is fixed, which makes recorded times predictable.
  Result<std::string> execute(const PendingFleetCommand& command, bool status_active = false) {
    ExecutionContext context{.pending = command,
                             .worker = worker_,
                             .status_active = status_active,
                             .paths = paths_,
                             .settings = settings_,
                             .client = nullptr,
                             .store = *store_,
                             .env = env_,
                             .updates = nullptr,
                             .roots = roots_,
                             .now = UtcTime{1'800'000'000, 0},
                             .stop_wait = stop_wait_};
    return execute_fleet_command(context, result_);
  }

  Result<std::string> set_sources(std::vector<std::string> sources) {
    auto command = pending(kActionSetSources);
    command.command.sources = std::move(sources);
    return execute(command);
  }

  // No path and an empty path are different inputs here, and both are passed on as they are.
  Result<std::string> list(std::optional<std::string> path) {
    auto command = pending(kActionListDirectories);
    command.command.path = std::move(path);
    return execute(command);
  }

  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const auto& entry : result_.directories) names.push_back(entry.name);
    return names;
  }

  // Members are initialized in the order they are declared. The folder comes first because the
  // paths below are built from it, and the fake processes come before the environment that is
  // given them.
  test::TempDir dir_;
  fs::path home_ = dir_ / "home";
  fs::path media_ = dir_ / "media";
  std::array<std::string, 2> roots_text_;
  std::array<std::string_view, 2> roots_;
  daemon::DaemonPaths paths_{dir_ / "state", dir_ / "trust-v1.json"};
  daemon::WorkerSlot worker_;
  AgentSettings settings_;
  std::unique_ptr<SecretStore> store_ =
      std::make_unique<ItemSecretStore>(std::make_unique<FileSecretItems>(dir_ / "secrets", "test.identity.v1"));
  int spawned_ = 0;
  int stopped_ = 0;
  // No program is started: a spawn is counted and answered with an empty child, a stop is only
  // counted. The counters show whether an action really went that far.
  test::FakeProcesses processes_ = [this] {
    test::FakeProcesses p;
    p.on_spawn = [this](const fs::path&, const std::vector<std::string>&) -> Result<ChildProcess> {
      ++spawned_;
      return ChildProcess{};
    };
    p.on_stop = [this](ChildProcess&) { ++stopped_; };
    return p;
  }();
  Env env_ = [this] {
    Env env;
    env.use_processes(processes_);
    return env;
  }();
  FleetResult result_;
  // Tests that wait for a backup of another process set their own limit here.
  std::chrono::milliseconds stop_wait_ = kStopBackupWait;
};

TEST_F(FleetExecution, SetSourcesStoresCanonicalSortedFoldersOnce) {
  fs::create_directories(media_ / "Disk" / "Photos");
  fs::create_directory_symlink(home_ / "ann", home_ / "alias");
  // Four paths but two folders: the second, the third through a link in the middle, and the fourth
  // with its ".." all resolve to ann/Documents. The result is sorted by path, so home comes before
  // media although Photos was given first.
  const auto message =
      set_sources({(media_ / "Disk" / "Photos").string(), (home_ / "ann" / "Documents").string(),
                   (home_ / "alias" / "Documents").string(), (home_ / "ann/../ann/Documents").string()});
  ASSERT_TRUE(message.has_value()) << message.error().display();
  EXPECT_EQ(message.value(), "2 remotely selected folders saved.");
  const std::vector<std::string> expected{(home_ / "ann" / "Documents").string(),
                                          (media_ / "Disk" / "Photos").string()};
  EXPECT_EQ(paths_.state_directory.load_settings().value().sources, expected);
  EXPECT_EQ(result_.configured_sources, expected);
  EXPECT_TRUE(result_.inaccessible_sources.empty());
  EXPECT_TRUE(result_.permission_ready);

  ASSERT_TRUE(set_sources({(home_ / "alias" / "Documents").string()}).has_value());
  // Saving a folder that is already stored is no error. The message uses the singular for one
  // folder.
  EXPECT_EQ(set_sources({(home_ / "ann" / "Documents").string()}).value(), "1 remotely selected folder saved.");
}

TEST_F(FleetExecution, SetSourcesRefusesLinksFilesAndFoldersOutsideTheRoots) {
  fs::create_directories(dir_ / "outside" / "inner");
  fs::create_directory_symlink(home_ / "ann" / "Documents", home_ / "link");
  fs::create_directory_symlink(dir_ / "outside", home_ / "escape");
  test::write_file(home_ / "ann" / "notes.txt", "x");
  // A root itself cannot be selected, only folders below it, so home counts as outside. The path
  // escape/inner lies below home as text and is caught only after its link is resolved, hence its
  // different error.
  const struct {
    std::string source;
    AgentError error;
  } cases[] = {
      {(home_ / "link").string(), AgentError::invalid_input(kNotALocalFolder)},
      {(home_ / "ann" / "notes.txt").string(), AgentError::invalid_input(kNotALocalFolder)},
      {(dir_ / "outside").string(), AgentError::invalid_input(kOutsideAllowedRoots)},
      {home_.string(), AgentError::invalid_input(kOutsideAllowedRoots)},
      {"/", AgentError::invalid_input(kOutsideAllowedRoots)},
      {(home_ / "escape" / "inner").string(), AgentError::invalid_input(kResolvesOutsideRoots)},
      {(home_ / "missing").string(), AgentError::io(ENOENT, {})},
  };
  for (const auto& c : cases) {
    // Each bad folder is sent along with a good one: a single refusal rejects the whole selection.
    EXPECT_EQ(set_sources({(home_ / "ann" / "Documents").string(), c.source}).error(), c.error) << c.source;
  }
  // No settings file exists after all the cases, so the good folder was not saved on its own
  // either.
  EXPECT_FALSE(fs::exists(paths_.state_directory.settings_file()));
}

TEST_F(FleetExecution, SetSourcesRefusesMoreThan32Folders) {
  std::vector<std::string> sources;
  // One folder above the limit. All of them exist below a root, so their number is the only ground
  // for refusal; taking one away leaves 32, which are accepted.
  for (int i = 0; i < 33; ++i) {
    fs::create_directories(home_ / ("f" + std::to_string(i)));
    sources.push_back((home_ / ("f" + std::to_string(i))).string());
  }
  EXPECT_EQ(set_sources(sources).error(), AgentError::invalid_input(kSelectionInvalid));
  sources.pop_back();
  EXPECT_EQ(set_sources(sources).value(), "32 remotely selected folders saved.");
}

TEST_F(FleetExecution, ListingWithoutAPathAnswersTheRootsThatAreFolders) {
  // The empty folder gives way to a file of the same name, so the second root still exists but is
  // no folder.
  fs::remove(media_);
  test::write_file(media_, "not a folder");
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(list(path).value(), "1 accessible folder returned.");
    ASSERT_EQ(result_.directories.size(), 1u);
    // A root is named by its path without the leading slash, so that the name tells where it lies.
    EXPECT_EQ(result_.directories[0], (RemoteDirectoryEntry{home_.string(), home_.string().substr(1), true}));
  }
}

TEST_F(FleetExecution, ListingAFolderSkipsHiddenEntriesLinksFilesAndUnsendableNames) {
  const fs::path folder = home_ / "ann";
  for (const char* name : {"beta", "Alpha", ".hidden", "gamma"}) fs::create_directories(folder / name);
  fs::create_directory_symlink(folder / "beta", folder / "link");
  test::write_file(folder / "file", "x");
  // 86 bytes that are not UTF-8 grow to 258 bytes of text: no result could carry the name.
  fs::create_directory(folder / std::string(86, '\xFF'));
  fs::create_directory(folder / "caf\xE9");  // listed under its lossy name
  ASSERT_TRUE(fs::exists(folder / "gamma"));
  // A folder that may not be read is still listed, but marked as not readable.
  fs::permissions(folder / "gamma", fs::perms::none);

  const auto message = list(folder.string());
  ASSERT_TRUE(message.has_value()) << message.error().display();
  EXPECT_EQ(message.value(), "5 accessible folders returned.");
  // Sorted without regard to case: in byte order Documents would come before beta. Documents comes
  // from SetUp, and the byte E9 turns into the three bytes of the replacement character.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Alpha", "beta", "caf\xEF\xBF\xBD", "Documents", "gamma"}));
  EXPECT_EQ(result_.directories[0].path, (folder / "Alpha").string());
  EXPECT_TRUE(result_.directories[0].readable);
  EXPECT_EQ(result_.directories[4].readable, ::geteuid() == 0);  // root reads regardless of the mode
  fs::permissions(folder / "gamma", fs::perms::owner_all);
}

TEST_F(FleetExecution, ListingReadsAtMost256EntriesAndKeepsReadOrderForEqualNames) {
  const fs::path folder = home_ / "many";
  // 300 folders against a limit of 256. Which ones are listed depends on the order the file system
  // returns them, so only the number is checked.
  for (int i = 0; i < 300; ++i) fs::create_directories(folder / ("d" + std::to_string(i)));
  ASSERT_TRUE(list(folder.string()).has_value());
  EXPECT_EQ(result_.directories.size(), 256u);

  const fs::path cased = home_ / "cased";
  fs::create_directories(cased / "Same");
  fs::create_directories(cased / "same");
  std::vector<std::string> read_order;
  // Same and same are equal when case is ignored, so sorting must leave them as they were read.
  // That order is up to the file system, and the test therefore reads it for itself.
  for (const auto& entry : fs::directory_iterator(cased)) read_order.push_back(entry.path().filename().string());
  ASSERT_TRUE(list(cased.string()).has_value());
  EXPECT_EQ(listed_names(), read_order);
}

TEST_F(FleetExecution, ListingRefusesPathsOutsideTheRootsBeforeAndAfterResolution) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", home_ / "escape");
  // The first path is refused by its text alone. The second lies below a root as text and is
  // refused once its link has been followed, with another message.
  EXPECT_EQ(list((dir_ / "outside").string()).error(), AgentError::invalid_input(platform_text(kBrowseLimited)));
  EXPECT_EQ(list((home_ / "escape").string()).error(), AgentError::invalid_input(kBrowseResolvedOutside));
  EXPECT_EQ(list((home_ / "missing").string()).error(), AgentError::io(ENOENT, {}));
}

TEST_F(FleetExecution, StartBackupStartsAWorkerOnlyWhenNoBackupRuns) {
  EXPECT_EQ(execute(pending(kActionStartBackup)).value(), "Backup start accepted by the Agent.");
  EXPECT_EQ(spawned_, 1);
  EXPECT_TRUE(worker_.child.has_value());
  EXPECT_EQ(result_.status, kFleetStatusAccepted);
  EXPECT_TRUE(result_.active_backup);

  // Starting again is answered without an error, but the spawn count below stays at 1.
  EXPECT_TRUE(execute(pending(kActionStartBackup)).has_value());  // this daemon's worker runs
  // Empties the slot, so that the active status passed to the next call is the only sign of a
  // running backup.
  worker_.child.reset();
  EXPECT_TRUE(execute(pending(kActionStartBackup), true).has_value());  // a backup of another process runs
  EXPECT_EQ(spawned_, 1);
}

TEST_F(FleetExecution, StopBackupWithNothingRunningStillLeavesTheMarkerAndTheStoppedState) {
  AgentRuntimeStatus status;
  // Starts from an active status with an error, so the test can see that the stop clears both.
  status.active = true;
  status.last_error = "earlier";
  ASSERT_TRUE(paths_.state_directory.save(status).has_value());
  EXPECT_EQ(execute(pending(kActionStopBackup)).value(),
            "The active fleet-managed backup was stopped before repository commit.");
  EXPECT_EQ(stopped_, 0);
  EXPECT_TRUE(fs::is_regular_file(paths_.state_directory.cancel_marker_file()));
  EXPECT_EQ(test::file_mode(paths_.state_directory.cancel_marker_file()), 0600u);
  const auto saved = paths_.state_directory.load_status().value();
  EXPECT_FALSE(saved.active);
  EXPECT_EQ(saved.state, "connected");
  EXPECT_EQ(saved.message, "The current backup was stopped by an authorized fleet command.");
  EXPECT_FALSE(saved.last_error);
  const auto progress = paths_.state_directory.load_backup_progress().value();
  EXPECT_EQ(progress.phase, "cancelled");
  // This is the context's fixed time, 1,800,000,000 seconds, written out in UTC.
  EXPECT_EQ(progress.last_progress_at, "2027-01-15T08:00:00+00:00");

  // An empty child is enough to make the slot look busy; the stop must then be called once and the
  // slot emptied.
  worker_.child.emplace();
  result_.active_backup = true;
  EXPECT_TRUE(execute(pending(kActionStopBackup)).has_value());  // an old marker is replaced
  EXPECT_EQ(stopped_, 1);
  EXPECT_FALSE(worker_.child.has_value());
  EXPECT_FALSE(result_.active_backup);
}

// A backup run from the command line is no child of the daemon: the answer
// says whether it still runs once it has had the time to see the marker.
TEST_F(FleetExecution, StopBackupAnswersWhetherABackupOfAnotherProcessStillRuns) {
  AgentRuntimeStatus status;
  status.active = true;
  ASSERT_TRUE(paths_.state_directory.save(status).has_value());
  const auto marker = paths_.state_directory.cancel_marker_file();

  // Holding this lock is what makes a backup count as running, so the test holds it in place of a
  // second process.
  auto held = backup::try_backup_process_lock(paths_.state_directory);
  ASSERT_TRUE(held.has_value() && held.value().has_value());
  // Lets go of the lock only once the marker exists, so the stop has to write the marker before it
  // waits.
  std::thread command_line_backup([&] {
    while (!fs::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held.value().reset();  // it sees the marker and ends
  });
  result_.active_backup = true;  // as the daemon reads it before the stop
  // An upper limit, generous enough for a slow machine.
  stop_wait_ = std::chrono::minutes(2);
  const auto stopped = execute(pending(kActionStopBackup));
  // Joined before any assertion that could return early: destroying a thread that is still
  // joinable ends the whole program.
  command_line_backup.join();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_FALSE(result_.active_backup);

  // One that does not end within the wait is still reported as running.
  auto stuck = backup::try_backup_process_lock(paths_.state_directory);
  ASSERT_TRUE(stuck.has_value() && stuck.value().has_value());
  fs::remove(marker);
  result_.active_backup = true;
  // Nobody releases this lock, so the full wait passes; it is kept short for that reason.
  stop_wait_ = std::chrono::milliseconds(300);
  ASSERT_TRUE(execute(pending(kActionStopBackup)).has_value());
  EXPECT_TRUE(result_.active_backup);
}

TEST_F(FleetExecution, ValidateAgentNeedsTheRepositoryKeyAndReportsFolderAccess) {
  const auto missing = execute(pending(kActionValidateAgent));
  ASSERT_TRUE(missing.has_error());
  // The store's own error comes back unchanged, so the answer says what is wrong with the key.
  EXPECT_EQ(missing.error(), store_->repository_secret().error());

  ASSERT_TRUE(store_->put_repository_secret(std::vector<std::uint8_t>(32, 7)).has_value());
  // The action takes folder access from the result it is handed. Missing access changes the
  // message but does not make the command fail.
  result_.permission_ready = true;
  EXPECT_EQ(execute(pending(kActionValidateAgent)).value(),
            "Agent validation passed: authenticated service, repository key, and configured-folder access are ready.");
  result_.permission_ready = false;
  EXPECT_EQ(execute(pending(kActionValidateAgent)).value(),
            "Agent is authenticated, but one or more configured folders need file-system permission.");
}

}  // namespace
}  // namespace vqx::fleet
