// Every path that acts for the enrollment opens its service client through
// the one service session, so a trust pin replaced since enrollment (between
// two heartbeats, say) is refused on each of them alike, before any request
// and before anything is sent.
#include <gtest/gtest.h>

#include "state/state_directory.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"

namespace vqx {
namespace {

constexpr std::string_view kRefused = "VQX Agent: The installed VQX trust pin does not match this enrollment\n";

class SwappedTrustPin : public test::EnrolledAgentTest {
 protected:
  void SetUp() override {
    EnrolledAgentTest::SetUp();
    if (HasFatalFailure()) return;
    const auto accepted = agent({"accept-key", "--trust", trust(), "--state", state_.string()});
    ASSERT_EQ(accepted.exit_status, 0) << accepted.err;
    std::filesystem::create_directories(source_);
    test::write_file(source_ / "notes.txt", test::pseudo_random(10'000, 1));
    const auto added = agent({"sources", "add", source_.string(), "--state", state_.string()});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    const auto prepared = agent({"prepare", "--source", source_.string(), "--state", state_.string()});
    ASSERT_EQ(prepared.exit_status, 0) << prepared.err;
    const auto line = prepared.out.find("Snapshot directory: ");
    ASSERT_NE(line, std::string::npos) << prepared.out;
    snapshot_ = prepared.out.substr(line + 20, prepared.out.size() - line - 21);

    // The same service key under another key id: only the enrollment's id tells them apart.
    std::string pin = test::read_file(trust());
    const auto key_id = pin.find("vqx-test-");
    ASSERT_NE(key_id, std::string::npos);
    pin.replace(key_id, 9, "vqx-else-");
    test::write_file(other_trust_, pin, 0644);
  }

  std::filesystem::path source_ = dir_ / "documents";
  std::filesystem::path other_trust_ = dir_ / "other-trust.json";
  std::string snapshot_;
};

TEST_F(SwappedTrustPin, EveryEnrolledCommandRefusesAPinOfAnotherEnrollment) {
  const std::vector<std::vector<std::string>> commands = {
      {"accept-key"},
      {"run-once"},
      {"send", "--snapshot", snapshot_},
      {"backup", "--source", source_.string()},
      {"backup-all"},
  };
  for (auto arguments : commands) {
    const std::string name = arguments.front();
    arguments.insert(arguments.end(), {"--trust", other_trust_.string(), "--state", state_.string()});
    const auto result = agent(arguments);
    EXPECT_EQ(result.exit_status, 1) << name;
    EXPECT_EQ(result.err, kRefused) << name;
    EXPECT_TRUE(std::filesystem::is_directory(snapshot_)) << name << " left the prepared snapshot in place";
  }
  const auto status = agent({"status", "--state", state_.string()});
  EXPECT_NE(status.out.find("Repository key: ready"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace vqx
