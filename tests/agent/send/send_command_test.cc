// send end to end: the real vqx-agent, enrolled with the real enroll and
// accept-key, sends prepared snapshots through the relay of a running
// vqx-testservice to its simulated target, which verifies them with its own
// repository secret and signs the receipt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "agent/backup/backup_lock.h"
#include "config/agent_config.h"
#include "state/state_directory.h"
#include "support/pseudo_random.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

constexpr std::string_view kCancelled = "VQX Agent: The VQX backup was stopped by an authorized fleet command\n";

using test::pseudo_random;

struct Prepared {
  std::filesystem::path directory;
  std::size_t objects = 0;
};

// One service, one simulated target and one agent enrolled with its key, for the whole suite.
class SendCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    service_ = new test::TestServiceProcess(test::service_in(service_dir()));
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);  // for the admin requests of this process
    target_ = new std::string(test::run_service_command("add-target", service_dir()));
    const auto enrolled = agent({"enroll", "--invitation-stdin", "--api", service_->api_origin(), "--connect",
                                 service_->connect_origin(), "--trust", trust(), "--state", state().string()},
                                test::run_service_command("invite", service_dir()));
    ASSERT_EQ(enrolled.exit_status, 0) << enrolled.err;
    const auto accepted = agent({"accept-key", "--trust", trust(), "--state", state().string()});
    ASSERT_EQ(accepted.exit_status, 0) << accepted.err;
  }

  static void TearDownTestSuite() {
    delete target_;
    delete service_;
    delete dir_;
  }

  void TearDown() override {
    test::set_service_faults(*service_, {});
    std::filesystem::remove(StateDirectory(state()).cancel_marker_file());
    std::filesystem::remove(StateDirectory(state()).transfer_policy_file());
  }

  static std::filesystem::path service_dir() { return dir_->path() / "service"; }
  static std::filesystem::path state() { return dir_->path() / "state"; }
  static std::string trust() { return service_->trust_file().string(); }

  static test::ProgramResult agent(std::vector<std::string> arguments, std::string input = {}) {
    return test::run_program({test::built_program("src/agent/vqx-agent"),
                              std::move(arguments),
                              std::move(input),
                              {{"SSL_CERT_FILE", service_->ca_file().string()},
                               {"HOME", (dir_->path() / "home").string()},
                               {"XDG_DATA_HOME", (dir_->path() / "xdg").string()}}});
  }

  // A fresh folder of `files` files (and one sub-folder) prepared into the spool.
  Prepared prepare(std::size_t files, std::size_t size, unsigned seed) {
    const auto source = dir_->path() / ("source-" + std::to_string(seed));
    std::filesystem::create_directories(source / "inner");
    for (std::size_t i = 0; i < files; ++i) {
      test::write_file(source / (i % 2 ? "inner" : "") / ("file-" + std::to_string(i)),
                       pseudo_random(size, seed * 100 + i));
    }
    const auto result = agent({"prepare", "--source", source.string(), "--state", state().string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::smatch match;
    const bool matched =
        std::regex_match(result.out, match,
                         std::regex("Prepared encrypted snapshot [0-9a-f]{32} with ([0-9]+) objects\\.\n"
                                    "Snapshot directory: (.*)\n"));
    EXPECT_TRUE(matched) << result.out;
    if (!matched) return {};
    return {match[2].str(), std::stoul(match[1].str())};
  }

  test::ProgramResult send(const Prepared& prepared, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {
        "send", "--snapshot", prepared.directory.string(), "--state", state().string(), "--trust", trust()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return agent(std::move(arguments));
  }

  static std::string line(std::size_t uploaded, std::size_t reused, std::string_view ending = "Recovery Ready.") {
    return "VQX encrypted transfer complete: " + std::to_string(uploaded) + " uploaded, " + std::to_string(reused) +
           " reused, status verified; " + std::string(ending) + "\n";
  }

  // The target's stored copy of an object of this agent's repository.
  std::filesystem::path stored(const std::string& content_id) {
    const auto config = StateDirectory(state()).load_config().value();
    return service_dir() / "relay" / config.repository_id / *target_ / content_id;
  }

  void faults(const std::map<std::string, std::string>& switches) { test::set_service_faults(*service_, switches); }

  static test::TempDir* dir_;
  static test::TestServiceProcess* service_;
  static std::string* target_;
};

test::TempDir* SendCommand::dir_ = nullptr;
test::TestServiceProcess* SendCommand::service_ = nullptr;
std::string* SendCommand::target_ = nullptr;

TEST_F(SendCommand, SendsEveryObjectTheTargetVerifiesThemAndASecondSendReusesThem) {
  const Prepared prepared = prepare(5, 300'000, 1);
  ASSERT_GT(prepared.objects, 5u);
  const auto first = send(prepared);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, line(prepared.objects, 0));
  EXPECT_EQ(first.err, "");

  // What the target holds is byte for byte what the spool holds.
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(prepared.directory / "objects")) {
    const std::string id = entry.path().filename().string();
    ASSERT_TRUE(std::filesystem::exists(stored(id))) << id;
    EXPECT_EQ(test::read_file(stored(id)), test::read_file(entry.path())) << id;
    ++compared;
  }
  EXPECT_EQ(compared, prepared.objects);

  const auto second = send(prepared);
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, line(0, prepared.objects));
  // The prepared snapshot stays where it was.
  EXPECT_TRUE(std::filesystem::exists(prepared.directory / "snapshot.json"));
}

TEST_F(SendCommand, AnEmptyFolderIsAVerifiedEmptyBackup) {
  const Prepared prepared = prepare(0, 0, 2);
  const auto result = send(prepared);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, line(prepared.objects, 0, "successful empty backup with zero errors and no files."));
}

TEST_F(SendCommand, RelayRefusalsAndRetriesEndToEnd) {
  const Prepared prepared = prepare(2, 10'000, 3);
  // A relay short of room asks for a second later; a commit is not taken at once.
  faults({{"relay-upload-status", "507"},
          {"relay-upload-retry-after", "1"},
          {"relay-commit-not-yet", "1"},
          {"relay-pending-polls", "1"}});
  const auto result = send(prepared);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, line(prepared.objects, 0));
}

TEST_F(SendCommand, ReceiptsThatDoNotVerifyAndRejectedRecoveryPointsFail) {
  const Prepared prepared = prepare(1, 1000, 4);
  struct Case {
    std::map<std::string, std::string> faults;
    std::string error;
  };
  const Case cases[] = {
      {{{"relay-receipt", "wrong-key"}}, "VQX Agent: VQX target verification evidence did not verify\n"},
      {{{"relay-verification", "rejected"}}, "VQX Agent: The VQX target rejected this recovery point\n"},
      {{{"directory", "relay-off"}}, "VQX Agent: The VQX encrypted beta relay is not enabled\n"},
  };
  for (const auto& c : cases) {
    faults(c.faults);
    const auto result = send(prepared);
    EXPECT_EQ(result.exit_status, 1) << c.error;
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(SendCommand, TargetChoiceAndLocalRefusalsComeBeforeAnyUpload) {
  const Prepared prepared = prepare(1, 1000, 5);
  const auto unknown = send(prepared, {"--target", "dev_nobody_0123456789abcdefgh"});
  EXPECT_EQ(unknown.err, "VQX Agent: The selected VQX target is not authorized for this repository\n");

  ASSERT_EQ(agent({"configure-transfer", "--json-stdin", "--state", state().string()},
                  R"({"schema":"vqx.agent-transfer-policy.v1","paused":true,"bandwidthLimitKibPerSecond":0,)"
                  R"("currentNetworkMetered":false,"allowMeteredNetwork":false,"retryAttempts":3})")
                .exit_status,
            0);
  EXPECT_EQ(send(prepared).err, "VQX Agent: VQX transfers are paused in Agent settings\n");
  std::filesystem::remove(StateDirectory(state()).transfer_policy_file());

  test::write_file(StateDirectory(state()).cancel_marker_file(), "");
  {
    // A backup holding the lock has yet to read the marker: it stops this send too.
    const auto held = backup::try_backup_process_lock(state());
    ASSERT_TRUE(held.has_value() && held.value().has_value());
    EXPECT_EQ(send(prepared).err, kCancelled);
  }

  for (const auto& entry : std::filesystem::directory_iterator(prepared.directory / "objects")) {
    EXPECT_FALSE(std::filesystem::exists(stored(entry.path().filename().string())));
  }
  // With no backup running the marker is stale: the send clears it and goes ahead.
  const auto named = send(prepared, {"--target", *target_});
  ASSERT_EQ(named.exit_status, 0) << named.err;
  EXPECT_EQ(named.out, line(prepared.objects, 0));
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state()).cancel_marker_file()));
}

TEST_F(SendCommand, WithTwoTargetsOneMustBeChosenAndOnlyTheKeyHolderVerifies) {
  const Prepared prepared = prepare(1, 1000, 6);
  const std::string second = test::run_service_command("add-target", service_dir());
  EXPECT_EQ(send(prepared).err, "VQX Agent: More than one VQX target is available; choose one with --target\n");

  // The second simulated target keeps a repository secret of its own: it cannot
  // open what was encrypted under the first target's key, and says so.
  const auto other = send(prepared, {"--target", second});
  EXPECT_EQ(other.err, "VQX Agent: The VQX target rejected this recovery point\n");
  const auto config = StateDirectory(state()).load_config().value();
  std::size_t total = 0;
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(prepared.directory / "objects")) {
    const std::string id = entry.path().filename().string();
    ++total;
    if (std::filesystem::exists(service_dir() / "relay" / config.repository_id / second / id)) ++kept;
    EXPECT_FALSE(std::filesystem::exists(stored(id)));
  }
  // The second target drops the root it cannot open, so a later transfer to it sends that again.
  EXPECT_EQ(kept, total - 1);

  const auto chosen = send(prepared, {"--target", *target_});
  ASSERT_EQ(chosen.exit_status, 0) << chosen.err;
  EXPECT_EQ(chosen.out, line(prepared.objects, 0));
}

}  // namespace
}  // namespace vqx
