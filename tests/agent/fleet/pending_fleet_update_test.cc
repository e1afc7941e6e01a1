// The pending fleet update: its file rules, its decision table, accepting an
// order and the worker's moves.
#include "agent/fleet/pending_fleet_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "agent/fleet/fleet_update.h"
#include "state/state_directory.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace vqx::fleet {
namespace {

namespace fs = std::filesystem;
using Kind = PendingUpdateDecision::Kind;

// Follows a pending update through its life: saved to and loaded from a private file, checked by
// validate, created by accept_fleet_update, moved on by run_fleet_update_worker and judged by
// pending_update_decision. The tests share one sample record and an order that matches it, so a
// case differs from the valid state only in what it changes. Launchers and installers are lambdas,
// which lets a test choose their outcome without starting a process. The last tests cover the
// cleaning of failure texts, which must fit the limits that validate sets on a stored error.
constexpr std::string_view kEngine = "0.4.12-beta.1";
constexpr std::int64_t kRequested = 1'800'000'000;

// Gives a record that passes validate in each known phase: a failed one must have an error and an
// installed one must not, so the text is set for kPhaseFailed alone.
PendingFleetUpdate record(std::string_view phase = kPhaseAccepted) {
  PendingFleetUpdate u;
  u.command_id = "cmd_0123456789abcdef01234567";
  u.event_id = "evt_0123456789abcdef01234567";
  u.repository_id = "repo_1";
  u.target_device_id = "dev_target0123456789abcdef";
  u.expected_version = "0.5.0";
  u.requested_at = "2027-01-15T08:00:00+00:00";
  u.updated_at = "2027-01-15T08:00:00+00:00";
  u.phase = std::string(phase);
  if (phase == kPhaseFailed) u.error = "The download failed.";
  return u;
}

// Pinned 60 seconds after the sample's requested_at, because validate refuses a record whose
// updated_at is earlier than its requested_at.
test::PinnedClock a_minute_later(UtcTime{kRequested + 60, 0});

// Builds the order that a record would have come from: the sender becomes the record's target
// device. The version is not part of an order, so accept takes it as a separate argument.
PendingFleetCommand order_of(const PendingFleetUpdate& u) {
  PendingFleetCommand c;
  c.command.command_id = u.command_id;
  c.command.repository_id = u.repository_id;
  c.command.action = "install-update";
  c.event_id = u.event_id;
  c.sender.device_id = u.target_device_id;
  return c;
}

class PendingUpdateFile : public ::testing::Test {
 protected:
  fs::path file() const { return StateDirectory(state_).pending_fleet_update_file(); }

  test::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it. The folder is only named here, not
  // created, which lets the first save show that it makes the folder itself.
  fs::path state_ = dir_ / "state";
};

TEST_F(PendingUpdateFile, IsWrittenCompactlyInKeyOrderWithAnAlwaysPresentError) {
  ASSERT_TRUE(save_pending_update(state_, record()).has_value());
  EXPECT_EQ(test::read_file(file()),
            R"({"schema":"vqx.pending-fleet-update.v1","commandId":"cmd_0123456789abcdef01234567",)"
            R"("eventId":"evt_0123456789abcdef01234567","repositoryId":"repo_1",)"
            R"("targetDeviceId":"dev_target0123456789abcdef","expectedVersion":"0.5.0",)"
            R"("requestedAt":"2027-01-15T08:00:00+00:00","updatedAt":"2027-01-15T08:00:00+00:00","phase":"accepted",)"
            R"("error":null})"
            "\n");
  // The file is for its owner alone and so is the folder. The folder's mode is checked again
  // below, after it was opened up to 0755: the next save must bring it back to 0700.
  EXPECT_EQ(test::file_mode(file()), 0600u);
  EXPECT_EQ(test::file_mode(state_), 0700u);
  EXPECT_EQ(load_pending_update(state_).value(), record());

  ::chmod(state_.c_str(), 0755);
  ASSERT_TRUE(save_pending_update(state_, record(kPhaseFailed)).has_value());
  EXPECT_EQ(test::file_mode(state_), 0700u);
  EXPECT_EQ(load_pending_update(state_).value(), record(kPhaseFailed));
}

TEST_F(PendingUpdateFile, MissingFileIsNothingAndAMissingErrorReadsAsNull) {
  EXPECT_EQ(load_pending_update(state_).value(), std::nullopt);
  fs::create_directories(state_);
  std::string text = record().to_json();
  // Cuts exactly the 13 bytes of the error member with its leading comma, so the rest is still
  // valid JSON with the key absent instead of null.
  text.erase(text.find(R"(,"error":null)"), 13);
  test::write_file(file(), text);
  EXPECT_EQ(load_pending_update(state_).value(), record());
}

TEST_F(PendingUpdateFile, UnsafeOrOversizedOrMalformedFilesAreRefused) {
  fs::create_directories(state_);
  const std::string valid = record().to_json();
  std::string exactly = valid;
  // Pads with spaces in front of the last character, where JSON allows whitespace, so the text
  // reaches the size limit and still parses to the same record.
  exactly.insert(exactly.size() - 1, kPendingUpdateLimit - valid.size(), ' ');
  test::write_file(file(), exactly);
  EXPECT_TRUE(load_pending_update(state_).has_value()) << "a file of exactly 16384 bytes is read";

  // Three different causes share this error: one byte above the limit, a mode that lets others
  // read the file, and a symbolic link. The content stays a valid record each time, so the refusal
  // can't come from parsing.
  const auto unsafe = AgentError::invalid_input(kPendingUpdateUnsafe);
  test::write_file(file(), exactly + " ");
  EXPECT_EQ(load_pending_update(state_).error(), unsafe);
  test::write_file(file(), valid, 0644);
  EXPECT_EQ(load_pending_update(state_).error(), unsafe);
  // The link can't be created while a file still has that name. Its target holds a valid record,
  // so the link alone is the reason for the refusal.
  fs::remove(file());
  test::write_file(dir_ / "elsewhere.json", valid);
  fs::create_symlink(dir_ / "elsewhere.json", file());
  EXPECT_EQ(load_pending_update(state_).error(), unsafe);
  fs::remove(file());

  std::string extra = valid;
  // Position 1 is just after the opening brace. The added member leaves the JSON well formed, so
  // this checks that an unknown key is refused and not skipped.
  extra.insert(1, R"("note":"x",)");
  for (const std::string& text : {extra, std::string("{"), std::string(R"({"phase":1})")}) {
    test::write_file(file(), text);
    EXPECT_EQ(load_pending_update(state_).error(), AgentError::encoding(kPendingUpdateMalformed)) << text;
  }
}

// Each case makes one change to a valid record and names the error expected from validate; nullopt
// means that the record must still pass. Pairs on both sides of a limit, such as errors of 500 and
// 501 bytes, pin the limit exactly.
TEST(PendingUpdateRecord, EveryRuleOfTheRecord) {
  const auto invalid = AgentError::invalid_input(kPendingUpdateStateInvalid);
  const struct {
    const char* name;
    std::function<void(PendingFleetUpdate&)> change;
    std::optional<AgentError> error;
  } cases[] = {
      {"valid", [](PendingFleetUpdate&) {}, std::nullopt},
      {"equal times", [](PendingFleetUpdate& u) { u.updated_at = u.requested_at; }, std::nullopt},
      {"updated a second early", [](PendingFleetUpdate& u) { u.updated_at = "2027-01-15T07:59:59Z"; }, invalid},
      {"bad time", [](PendingFleetUpdate& u) { u.requested_at = "yesterday"; },
       AgentError::invalid_input(kPendingUpdateTimeInvalid)},
      {"failed without error", [](PendingFleetUpdate& u) { u.phase = "failed"; }, invalid},
      {"installed with error",
       [](PendingFleetUpdate& u) {
         u.phase = "installed";
         // Only the error is wrong here: an installed record without one is valid, as the worker
         // test below stores and loads it.
         u.error = "x";
       },
       invalid},
      {"failed with 500-byte error",
       [](PendingFleetUpdate& u) {
         u.phase = "failed";
         u.error = std::string(500, 'e');
       },
       std::nullopt},
      {"failed with 501-byte error",
       [](PendingFleetUpdate& u) {
         u.phase = "failed";
         u.error = std::string(501, 'e');
       },
       invalid},
      {"unknown phase", [](PendingFleetUpdate& u) { u.phase = "done"; }, invalid},
      {"23-byte command id", [](PendingFleetUpdate& u) { u.command_id = "cmd_0123456789abcdef012"; }, invalid},
      {"command id byte", [](PendingFleetUpdate& u) { u.command_id += "!"; }, invalid},
      {"event id prefix", [](PendingFleetUpdate& u) { u.event_id[0] = 'x'; }, invalid},
      {"69-byte event id", [](PendingFleetUpdate& u) { u.event_id = "evt_" + std::string(65, 'a'); }, invalid},
      {"empty repository", [](PendingFleetUpdate& u) { u.repository_id.clear(); }, invalid},
      {"target prefix", [](PendingFleetUpdate& u) { u.target_device_id = "tgt_0123456789abcdef01234567"; }, invalid},
      {"version byte", [](PendingFleetUpdate& u) { u.expected_version = "1.0/2"; }, invalid},
      {"65-byte version", [](PendingFleetUpdate& u) { u.expected_version = std::string(65, '1'); }, invalid},
      {"schema", [](PendingFleetUpdate& u) { u.schema = "vqx.pending-fleet-update.v2"; }, invalid},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one change from leaking into the next.
    PendingFleetUpdate u = record();
    c.change(u);
    const auto checked = u.validate();
    if (c.error) {
      EXPECT_EQ(checked.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(checked.has_value()) << c.name;
    }
  }
}

TEST(PendingUpdateDecisionTable, FollowsPhaseVersionAndTheEightMinuteLimit) {
  // Offsets count from the sample's requested_at, so at(480) is exactly eight minutes after the
  // request.
  const auto at = [](std::int64_t offset) { return UtcTime{kRequested + offset, 0}; };
  const std::string limit = "The Agent update did not complete within 8 minutes.";
  // The phase is set by hand because record(kPhaseFailed) would add an error. validate refuses
  // this combination, yet the decision must still have a text to report, so it falls back to
  // kUpdateWorkerIncomplete.
  PendingFleetUpdate failed_null = record();
  failed_null.phase = "failed";
  // The expected version is the one already running. That outweighs both the failed phase and an
  // age of 100000 seconds, and the decision is Completed.
  PendingFleetUpdate current = record(kPhaseFailed);
  current.expected_version = std::string(kEngine);
  // Requested one hour after the sample, hence the 3600 in its offsets: 479 seconds after its own
  // request it is in progress, at 480 it has failed. This shows that the limit runs from
  // requested_at and not from updated_at, which is still an hour earlier.
  PendingFleetUpdate future = record(kPhaseInstalling);
  future.requested_at = "2027-01-15T09:00:00Z";
  // With a time that can't be parsed there is no age to compare, so the limit doesn't apply and
  // the update stays in progress even at 100000 seconds.
  PendingFleetUpdate unparsable = record(kPhaseInstalling);
  unparsable.requested_at = "soon";
  const struct {
    PendingFleetUpdate update;
    UtcTime now;
    PendingUpdateDecision decision;
  } cases[] = {
      {record(kPhaseInstalling), at(479), {Kind::InProgress, ""}},
      {record(kPhaseInstalling), at(480), {Kind::Failed, limit}},
      {record(kPhaseAccepted), at(480), {Kind::Failed, limit}},
      {record(kPhaseAccepted), at(-5), {Kind::InProgress, ""}},
      {future, at(3600 + 479), {Kind::InProgress, ""}},
      {future, at(3600 + 480), {Kind::Failed, limit}},
      {unparsable, at(100000), {Kind::InProgress, ""}},
      {record(kPhaseInstalled), at(0), {Kind::RestartRequired, ""}},
      {record(kPhaseRestartRequested),
       at(0),
       {Kind::Failed,
        "The update installer completed, but the Agent restarted as version 0.4.12-beta.1 instead of 0.5.0."}},
      {record(kPhaseFailed), at(0), {Kind::Failed, "The download failed."}},
      {failed_null, at(0), {Kind::Failed, std::string(kUpdateWorkerIncomplete)}},
      {current, at(100000), {Kind::Completed, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_update_decision(c.update, c.now, kEngine), c.decision)
        << c.update.phase << " " << c.now.seconds - kRequested;
  }
}

// Runs accept_fleet_update with a launcher that starts nothing: it counts its calls, checks the
// paths it is given and returns launcher_status_. That value is either an exit status, where 0 is
// success, or an error for a launcher that could not be run.
class AcceptFleetUpdate : public PendingUpdateFile {
 protected:
  Result<void> accept(const PendingFleetCommand& order, std::string_view version = "0.5.0") {
    return accept_fleet_update(state_, dir_ / "trust-v1.json", order, version, UtcTime{kRequested, 0},
                               [this](const fs::path& state, const fs::path& trust) -> Result<int> {
                                 ++launches_;
                                 EXPECT_EQ(state, state_);
                                 EXPECT_EQ(trust, dir_ / "trust-v1.json");
                                 return launcher_status_;
                               });
  }

  int launches_ = 0;
  Result<int> launcher_status_ = 0;
};

TEST_F(AcceptFleetUpdate, ANewOrderIsRecordedAndItsWorkerLaunchedOnce) {
  const auto order = order_of(record());
  ASSERT_TRUE(accept(order).has_value());
  EXPECT_EQ(load_pending_update(state_).value(), record());
  EXPECT_EQ(launches_, 1);
  // A repeated order finds its own record and succeeds without a second launch, so a command
  // delivered twice can't start two workers.
  ASSERT_TRUE(accept(order).has_value()) << "the same order again";
  EXPECT_EQ(launches_, 1);

  // In all four later phases, failed included, the stored record blocks a different command id and
  // also the same command with another version.
  for (const auto phase : {kPhaseInstalling, kPhaseInstalled, kPhaseRestartRequested, kPhaseFailed}) {
    ASSERT_TRUE(save_pending_update(state_, record(phase)).has_value());
    auto other = order;
    other.command.command_id = "cmd_another0123456789abcdef";
    EXPECT_EQ(accept(other).error(), AgentError::invalid_input(kAnotherUpdateInProgress)) << phase;
    EXPECT_EQ(accept(order, "0.6.0").error(), AgentError::invalid_input(kAnotherUpdateInProgress)) << phase;
  }
  // The loop ended with a failed record on disk. The order that matches it gets the stored error
  // back instead of a new attempt.
  EXPECT_EQ(accept(order).error(), AgentError::message("The download failed.")) << "the same order, failed";
  EXPECT_EQ(launches_, 1);
}

TEST_F(AcceptFleetUpdate, ALauncherThatFailsLeavesAFailedRecord) {
  const auto order = order_of(record());
  // The launcher ran but returned a nonzero status, which is reported as a worker that did not
  // start.
  launcher_status_ = 1;
  EXPECT_EQ(accept(order).error(), AgentError::message(std::string(kUpdateWorkerNotStarted)));
  const auto saved = load_pending_update(state_).value();
  EXPECT_EQ(saved->phase, "failed");
  EXPECT_EQ(saved->error, kUpdateWorkerNotStarted);

  // The failed record must go first: the same order would otherwise be answered with the stored
  // error, as in the test above, and the launcher would not run again.
  fs::remove(StateDirectory(state_).pending_fleet_update_file());
  // A launcher that could not be run is described by the system, not by the
  // fixed sentence of every local I/O failure.
  launcher_status_ = AgentError::io(ENOENT, {"posix_spawn", "/opt/vqx/vqx-agent"});
  EXPECT_EQ(accept(order).error(), AgentError::message("No such file or directory"));
  EXPECT_EQ(load_pending_update(state_).value()->error, "No such file or directory");
}

TEST_F(AcceptFleetUpdate, ACommandIdTooShortToStoreIsRefused) {
  auto order = order_of(record());
  order.command.command_id = "cmd_0123456789abcdef";  // 20 bytes: a valid command, not a storable one
  EXPECT_EQ(accept(order).error(), AgentError::invalid_input(kPendingUpdateStateInvalid));
  // The refusal comes before any effect: no worker is launched and no file is left behind that a
  // later load would have to refuse.
  EXPECT_EQ(launches_, 0);
  EXPECT_FALSE(fs::exists(StateDirectory(state_).pending_fleet_update_file()));
}

TEST_F(PendingUpdateFile, TheWorkerMovesAnAcceptedUpdateToItsOutcome) {
  const auto trust = dir_ / "trust-v1.json";
  const FleetInstaller succeeds = [](const fs::path&) -> Result<void> { return ok(); };
  const FleetInstaller fails = [](const fs::path&) -> Result<void> { return AgentError::message("Updater refused"); };
  // Nothing has been saved yet, so the worker has no update to act on and returns an error.
  EXPECT_EQ(run_fleet_update_worker(state_, trust, succeeds, a_minute_later).error(),
            AgentError::invalid_input(kUpdateStateUnavailable));

  ASSERT_TRUE(save_pending_update(state_, record()).has_value());
  ASSERT_TRUE(run_fleet_update_worker(state_, trust, succeeds, a_minute_later).has_value());
  EXPECT_EQ(load_pending_update(state_).value()->phase, "installed");
  // The record is now installed. A worker takes up only an accepted update, so a second run is
  // refused even though its installer would succeed.
  EXPECT_EQ(run_fleet_update_worker(state_, trust, succeeds, a_minute_later).error(),
            AgentError::invalid_input(kUpdateWorkerBusy));

  // Saving an accepted record again resets the phase; without it this run would be refused as busy
  // too.
  ASSERT_TRUE(save_pending_update(state_, record()).has_value());
  ASSERT_TRUE(run_fleet_update_worker(state_, trust, fails, a_minute_later).has_value())
      << "a recorded failure is a worker success";
  const auto failed = load_pending_update(state_).value();
  EXPECT_EQ(failed->phase, "failed");
  EXPECT_EQ(failed->error, "Updater refused");
}

}  // namespace
}  // namespace vqx::fleet

namespace vqx::fleet {
namespace {

// Cleaning drops the command line's prefix, turns control characters and runs of whitespace into
// single spaces and trims the ends. An input with nothing left gets a fixed sentence, so the text
// is not empty. The limit is 500 bytes, not characters: 600 two-byte characters are cut to 250.
TEST(UpdateFailureText, IsCleanedAndFitsTheRecordAndTheResult) {
  std::string accented;
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";  // é: 600 characters, 1200 bytes
  // Two letters and then groups of three bytes put a space at byte 500. The cut would end in that
  // space, so it is trimmed and 499 bytes remain.
  std::string words = "xx";
  for (int i = 0; i < 200; ++i) words += "ab ";  // the 500th character is a space
  const std::pair<std::string, std::string> cases[] = {
      {"", "The verified Agent update did not complete."},
      {"VQX Agent:  \n", "The verified Agent update did not complete."},
      {"VQX Agent: Updater\trefused\x07 the\npackage\n", "Updater refused the package"},
      {std::string(600, 'x'), std::string(500, 'x')},
      {accented, accented.substr(0, 500)},
      {words, words.substr(0, 499)},
  };
  for (const auto& [input, expected] : cases) {
    const std::string text = update_failure_text(input);
    EXPECT_EQ(text, expected) << input.substr(0, 40);
    EXPECT_EQ(update_failure_text(text), text) << "cleaning a clean text changes nothing";
  }
}

TEST_F(PendingUpdateFile, EveryInstallerFailureIsRecordedAsAStorableText) {
  // An installer whose error is empty, only the command line's prefix, or 500
  // two-byte characters still leaves a record the daemon can load and report.
  std::string accented;
  // 500 characters here are 1000 bytes, twice what validate allows for an error, so storing the
  // text uncut would make the record invalid.
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9";
  for (const std::string& failure : {std::string(), std::string("VQX Agent:\n"), accented}) {
    // The previous round left a failed record, and the worker starts only from an accepted one.
    ASSERT_TRUE(save_pending_update(state_, record()).has_value());
    const FleetInstaller fails = [&](const fs::path&) -> Result<void> { return AgentError::message(failure); };
    ASSERT_TRUE(run_fleet_update_worker(state_, dir_ / "trust-v1.json", fails, a_minute_later).has_value());
    const auto loaded = load_pending_update(state_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ((*loaded.value()).phase, "failed");
    EXPECT_EQ((*loaded.value()).error, update_failure_text(failure));
  }
}

}  // namespace
}  // namespace vqx::fleet
