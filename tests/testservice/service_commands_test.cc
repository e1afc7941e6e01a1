// `vqx-testservice invite` and `add-target` as programs, with and without a
// running `serve` on the same data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "client/control_client.h"
#include "config/agent_enrollment.h"
#include "support/enrolled_agent.h"
#include "support/error_printing.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/testservice_admin.h"
#include "support/testservice_process.h"

namespace vqx {
namespace {

// Runs the built program to its end, so the tests judge the exit status and the two output streams
// as a calling script would.
test::ProgramResult run_command(const std::vector<std::string>& arguments) {
  return test::run_program({test::built_program("src/testservice/vqx-testservice"), arguments, "", {}});
}

TEST(ServiceCommands, InvitePrintsOneFreshInvitationAloneOnALine) {
  test::TempDir dir;
  const auto first = run_command({"invite", "--data", (dir / "data").string()});
  // The second run finds the data directory the first one left behind and must still make a new
  // invitation rather than print the earlier one again.
  const auto second = run_command({"invite", "--data", (dir / "data").string()});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  // regex_match has to cover the whole output, so a label, a second line or a missing newline
  // fails. The class [!-~] is printable ASCII without the space, which lets a script take the line
  // as it is.
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[!-~]{40,80}\n"))) << first.out;
  EXPECT_NE(first.out, second.out);
  EXPECT_TRUE(first.err.empty());
}

TEST(ServiceCommands, AddTargetKeepsItsKeysPrivateAndPrintsItsDeviceId) {
  test::TempDir dir;
  const auto result = run_command({"add-target", "--data", (dir / "data").string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // This has to be an assertion that ends the test, because the folder checked below is named
  // after this output.
  ASSERT_TRUE(std::regex_match(result.out, std::regex("dev_[0-9a-f]{32}\n"))) << result.out;
  // Cuts off the newline: "dev_" and 32 hex digits make 36 characters, the output has 37, and
  // substr keeps the first 36.
  const auto folder = dir / "data" / "targets" / result.out.substr(0, result.out.size() - 1);
  EXPECT_EQ(test::file_mode(dir / "data" / "targets"), 0700u);
  EXPECT_EQ(test::file_mode(folder), 0700u);
  for (const char* name : {"repository-secret", "signing-seed", "encryption-secret"}) {
    EXPECT_EQ(test::file_mode(folder / name), 0600u) << name;
    // The secrets are stored as 32 raw bytes; an encoded form or a trailing newline would change
    // the size.
    EXPECT_EQ(test::read_file(folder / name).size(), 32u) << name;
  }
}

TEST(ServiceCommands, BadArgumentsPrintUsage) {
  // The first element names its type so that the compiler can deduce the list's element type; the
  // bare braces after it convert to that. The cases cover missing options, an option without its
  // value, unknown or surplus arguments and an offset that is not a number.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"invite"}, {"invite", "--data"}, {"add-target", "--state", "/tmp/x"},
        {"add-target", "--data", "/tmp/x", "--extra"},
        {"fleet-command", "--data", "/tmp/x", "--target", "dev_t", "--agent", "dev_a"},
        {"fleet-command", "--data", "/tmp/x", "--target", "dev_t", "--agent", "dev_a", "--action", "x", "--issued-offset",
         "soon"},
        {"fleet-results", "--data", "/tmp/x"},
        {"fleet-results", "--data", "/tmp/x", "--target", "dev_t", "--action", "list-directories"}}) {
    const auto result = run_command(args);
    // Status 2 stands for a wrong command line. A well-formed command that cannot be carried out
    // ends with 1, as the next test shows.
    EXPECT_EQ(result.exit_status, 2) << args.front();
    EXPECT_NE(result.err.find("vqx-testservice invite --data DIR"), std::string::npos);
  }
}

TEST(ServiceCommands, FleetCommandsNeedASimulatedTargetAndAnAgent) {
  test::TempDir dir;
  const auto data = (dir / "data").string();
  // The target is real, so the first refusal below can only be about the agent.
  const std::string target = test::run_service_command("add-target", dir / "data");
  const auto unknown_agent =
      run_command({"fleet-command", "--data", data, "--target", target, "--agent", "dev_nobody", "--action", "x"});
  EXPECT_EQ(unknown_agent.exit_status, 1);
  EXPECT_EQ(unknown_agent.err, "vqx-testservice: dev_nobody is not an agent\n");
  const auto not_a_target = run_command({"fleet-results", "--data", data, "--target", "dev_nobody"});
  EXPECT_EQ(not_a_target.exit_status, 1);
  // A known target without results is a success with empty output, which keeps it distinct from
  // the unknown target above, where the status is 1.
  const auto nothing_yet = run_command({"fleet-results", "--data", data, "--target", target});
  EXPECT_EQ(nothing_yet.exit_status, 0) << nothing_yet.err;
  EXPECT_EQ(nothing_yet.out, "");
}

TEST(ServiceCommands, RunningServiceSeesInvitationsAndTargetsOfOtherProcessesAtOnce) {
  test::TempDir dir;
  const auto data = dir / "data";
  // The service starts before either command runs and is not restarted, so whatever the commands
  // write must reach it through the data directory alone.
  test::TestServiceProcess service(test::service_in(data));
  ::setenv("SSL_CERT_FILE", service.ca_file().c_str(), 1);

  const std::string invitation = test::run_service_command("invite", data);
  auto client = test::service_client(service);
  auto store = test::secret_store_in(dir / "secrets");
  // Enrolling succeeds with an invitation that another process created while the service was
  // already running.
  const auto config = enroll_as_agent(client, invitation, *store, dir / "state" / "config.json");
  ASSERT_TRUE(config.has_value()) << config.error().display();

  // The agent is enrolled before the target exists, so add-target itself has to queue a key offer
  // for an agent already there. That offer is the single event expected in the agent's mailbox.
  const std::string target = test::run_service_command("add-target", data);
  const auto inbox = test::service_mailbox(service, config->device_id);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].from_device_id, target);
  EXPECT_EQ(inbox[0].kind, "key-offer");
  const auto targets = client.targets(config->identity(), *store);
  ASSERT_TRUE(targets.has_value()) << targets.error().display();
  ASSERT_EQ(targets->size(), 1u);
  // Between add-target and this answer the test only reads the mailbox, so the target must become
  // ready for the agent without a step by the target.
  EXPECT_TRUE(targets->front().ready);
}

}  // namespace
}  // namespace vqx
