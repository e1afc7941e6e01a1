// End-to-end tests of the vqx-agent program: real processes, temporary state.
#include <gtest/gtest.h>

#include "product/system_layout.h"
#include "settings/agent_settings.h"
#include "settings/runtime_status.h"
#include "settings/transfer_policy.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::ProgramResult;
using test::TempDir;

// Runs the built binary once and collects its exit status and both output streams. No state
// directory is supplied here, so a test whose command writes files has to pass --state itself.
ProgramResult agent(std::vector<std::string> arguments, std::string input = {}) {
  return test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                            .arguments = std::move(arguments),
                            .input = std::move(input),
                            .environment = {}});
}

// The whole text is compared, so any change of wording or spacing in the program's help has to be
// repeated here. platform_text fills in {machines} for the platform under test, and the three
// escaped bytes are the UTF-8 form of an em dash.
const std::string kHelp = platform_text(
    "VQX Agent beta \xE2\x80\x94 outbound-only remote backup for {machines}\n\nCommands:\n"
    "  check-service [--trust PATH]\n  check-update [--trust PATH]\n  download-update [--trust PATH]\n"
    "  autonomous-update [--trust PATH]\n"
    "  enroll [--trust PATH] [--api HTTPS_ORIGIN] [--connect HTTPS_ORIGIN] [--invitation-stdin]\n"
    "  status\n  ui-status\n  configure --json-stdin\n  configure-transfer --json-stdin\n"
    "  accept-key [--trust PATH]\n  backup --source PATH [--target DEVICE_ID] [--trust PATH]\n"
    "  backup-all [--trust PATH]\n  prepare --source PATH\n"
    "  send --snapshot PATH [--target DEVICE_ID] [--trust PATH]\n  run-once [--trust PATH]\n  run [--trust PATH]\n\n"
    "Enrollment invitations and settings are accepted through standard input so secrets do not enter command "
    "arguments. Repository keys are accepted only from an authorized target over encrypted rendezvous.\n");

// Commands added later are listed after the fixed lines, which stay as they are.
const std::string kHelpAddendum =
    "\nMore commands:\n  sources [add PATH... | remove PATH...]\n\n"
    "Run vqx-agent COMMAND --help for what a command does, its options and its exit status.\n";

// The byte 0xFF cannot occur in UTF-8, and such a word gets the help with status 0. A readable but
// unknown word is refused with status 1 instead, as the failure test below shows.
TEST(AgentProgram, HelpIsPrintedForNoCommandHelpWordsAndNonUtf8Words) {
  const std::vector<std::vector<std::string>> invocations = {{}, {"help"}, {"--help"}, {"-h"}, {"\xff"}};
  for (const auto& arguments : invocations) {
    const auto result = agent(arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, kHelp + kHelpAddendum);
    EXPECT_EQ(result.err, "");
  }
}

TEST(AgentProgram, VersionLine) {
  for (const char* word : {"version", "--version", "-V"}) {
    const auto result = agent({word});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, platform_text("VQX Agent 0.4.12-beta.1 (beta, {platform})\n"));
  }
}

TEST(AgentProgram, FailuresPrintOneLineAndExitWithOne) {
  // The command has to be the first word. Here --state stands in its place and is refused as an
  // unknown command, although a valid one follows later.
  const auto unknown = agent({"--state", "/tmp/s", "status"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "VQX Agent: Unknown VQX Agent command; run vqx-agent help\n");
  // Command words are matched with regard to case: "help" succeeds, "HELP" does not.
  const auto upper = agent({"HELP"});
  EXPECT_EQ(upper.exit_status, 1);
}

// Builds a settings document around a list of sources. The list is pasted in as raw JSON, so
// callers pass the brackets and quotes too, such as ["/a"]; the interval of 60 lies inside the
// accepted range of 15 to 10080 minutes.
std::string settings_document(std::string_view sources_json, bool enabled = true) {
  return std::string(R"({"schema":"vqx.agent-settings.v1","enabled":)") + (enabled ? "true" : "false") +
         R"(,"intervalMinutes":60,"sources":)" + std::string(sources_json) + R"(,"exclusions":["*.tmp"]})";
}

TEST(AgentProgram, ConfigureStoresSettingsAndDescribesThemInTheStatus) {
  TempDir dir;
  const auto state = dir / "state";
  // The folder need not exist on the test machine: configure checks the form of a path, while
  // sources add insists on an existing folder.
  const auto result = agent({"configure", "--json-stdin", "--state", state.string()}, settings_document(R"(["/Users/a/Documents"])"));
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "VQX Agent folder and schedule settings saved.\n");
  // The state directory did not exist before the run, so these modes are the ones the command
  // chose: access for the owner alone, on the directory and on the settings file.
  EXPECT_EQ(test::file_mode(state), 0700u);
  EXPECT_EQ(test::file_mode(state / "settings.json"), 0600u);

  const auto settings = load_settings(state / "settings.json").value();
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.sources, std::vector<std::string>{"/Users/a/Documents"});
  EXPECT_EQ(settings.exclusions, std::vector<std::string>{"*.tmp"});

  const auto status = load_status(state / "status.json").value();
  EXPECT_FALSE(status.enrolled);
  // Sources are chosen and backups enabled, yet the state still asks for setup because the
  // directory holds no enrollment file.
  EXPECT_EQ(status.state, "setup-required");
  EXPECT_EQ(status.message, "Folder and schedule settings were saved.");
  EXPECT_FALSE(status.last_error.has_value());
}

// State and message are chosen separately. With no sources the message asks for a folder whether
// or not backups are enabled, while the state is "paused" when they are disabled and
// "setup-required" when they are enabled. Disabling also outranks missing enrollment: the third
// case is not enrolled and still reads "paused".
TEST(AgentProgram, ConfigureStatusFollowsEnabledSourcesAndEnrollment) {
  struct Case {
    std::string sources;
    bool enabled;
    bool enrolled;
    std::string state;
    std::string message;
  };
  const Case cases[] = {
      {"[]", true, true, "setup-required", "Choose at least one folder to protect."},
      {"[]", false, true, "paused", "Choose at least one folder to protect."},
      {R"(["/a"])", false, false, "paused", "Automatic backups are paused."},
      {R"(["/a"])", true, true, "connected", "Folder and schedule settings were saved."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // An empty JSON object is enough here: configure reports the computer as enrolled without
    // needing a complete enrollment document.
    if (c.enrolled) test::write_file(dir / "config.json", "{}");
    const auto result = agent({"configure", "--state", dir.path().string(), "--json-stdin"}, settings_document(c.sources, c.enabled));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto status = load_status(dir / "status.json").value();
    EXPECT_EQ(status.enrolled, c.enrolled);
    EXPECT_EQ(status.state, c.state) << c.sources << c.enabled;
    EXPECT_EQ(status.message, c.message);
  }
}

// A valid document padded with white space to exactly `size` bytes.
std::string padded_to(std::string document, std::size_t size) {
  // Trailing spaces are legal after a JSON value, so only the length changes. resize would cut off
  // a document longer than the requested size, so the limits used must exceed the document's own
  // length.
  document.resize(size, ' ');
  return document;
}

// Pins both sides of each limit: configure accepts 65536 bytes and refuses 65537, and
// configure-transfer accepts 32768 and refuses 32769.
TEST(AgentProgram, StandardInputLimitsAreExactAndRefusalsWriteNothing) {
  struct Case {
    std::string command;
    std::string document;
    std::size_t limit;
    std::string too_large;
  };
  const std::string policy =
      R"({"schema":"vqx.agent-transfer-policy.v1","paused":true,"bandwidthLimitKibPerSecond":64,)"
      R"("currentNetworkMetered":false,"allowMeteredNetwork":false,"preferredTargetDeviceId":null,"retryAttempts":5})";
  const Case cases[] = {
      {"configure", settings_document("[]"), 65536, "VQX Agent: VQX Agent settings input is too large\n"},
      {"configure-transfer", policy, 32768, "VQX Agent: VQX transfer policy input is too large\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The oversized run comes first because the directory must still be empty for the check that
    // nothing was written; the accepted run then creates files in it.
    const auto over = agent({c.command, "--json-stdin", "--state", dir.path().string()}, padded_to(c.document, c.limit + 1));
    EXPECT_EQ(over.exit_status, 1);
    EXPECT_EQ(over.err, c.too_large);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.command;

    const auto at_limit = agent({c.command, "--json-stdin", "--state", dir.path().string()}, padded_to(c.document, c.limit));
    EXPECT_EQ(at_limit.exit_status, 0) << c.command << at_limit.err;
  }
}

TEST(AgentProgram, MalformedOrInvalidInputLeavesTheStateFilesUnchanged) {
  TempDir dir;
  const std::string state = dir.path().string();
  ASSERT_EQ(agent({"configure", "--json-stdin", "--state", state}, settings_document(R"(["/a"])")).exit_status, 0);
  // Both files are kept as raw bytes and compared after the last case, so a refused command that
  // rewrote either one with different content is caught even if its output was right.
  const std::string settings_before = test::read_file(dir / "settings.json");
  const std::string status_before = test::read_file(dir / "status.json");

  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string error;
  };
  // Two kinds of refusal are told apart. Input of the wrong shape, such as an unknown member or
  // text that is not JSON, is "malformed"; a document that parses but breaks a rule is "invalid",
  // such as an interval of 14 when the least is 15. Leaving out --json-stdin is refused even
  // though a good document waits on standard input, and a final --state with nothing after it
  // lacks its value.
  const Case cases[] = {
      {{"configure", "--json-stdin", "--state", state},
       R"({"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":60,"sources":[],"unknown":1})",
       "VQX Agent: VQX Agent settings input is malformed\n  Member \"unknown\" is not a settings member (schema, "
       "enabled, intervalMinutes, sources, exclusions).\n"},
      {{"configure", "--json-stdin", "--state", state}, "not json",
       "VQX Agent: VQX Agent settings input is malformed\n  The input is not one valid JSON document.\n"},
      {{"configure", "--json-stdin", "--state", state},
       R"({"schema":"vqx.agent-settings.v1","enabled":true,"intervalMinutes":14,"sources":[]})",
       "VQX Agent: VQX Agent folder and schedule settings are invalid\n  Member \"intervalMinutes\" must be from 15 to "
       "10080.\n"},
      {{"configure", "--state", state}, settings_document("[]"),
       "VQX Agent: VQX Agent settings must be provided through standard input\n"},
      {{"configure-transfer", "--state", state}, "{}",
       "VQX Agent: VQX transfer policy must be provided through standard input\n"},
      {{"configure-transfer", "--json-stdin", "--state", state}, R"({"schema":"vqx.agent-transfer-policy.v1"})",
       "VQX Agent: VQX transfer policy input is malformed\n"},
      {{"configure", "--json-stdin", "--state"}, settings_document("[]"), "VQX Agent: An VQX Agent option is missing its value\n"},
      // A stored "/" still loads, but no fleet result could name it: new settings may not.
      {{"configure", "--json-stdin", "--state", state}, settings_document(R"(["/a","/"])"),
       "VQX Agent: VQX cannot back up the whole disk; choose folders inside it\n"},
  };
  for (const auto& c : cases) {
    const auto result = agent(c.arguments, c.input);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(test::read_file(dir / "settings.json"), settings_before);
  EXPECT_EQ(test::read_file(dir / "status.json"), status_before);
  // The setup saved only settings, so a policy file here could only come from one of the refused
  // configure-transfer runs.
  EXPECT_FALSE(std::filesystem::exists(dir / "transfer-policy.json"));
}

TEST(AgentProgram, ConfigureTransferSavesThePolicyWithoutTouchingTheStatus) {
  TempDir dir;
  // preferredTargetDeviceId is left out here and given as null in the size limit test; both forms
  // are accepted. A document with the schema alone is refused as malformed.
  const std::string document =
      R"({"schema":"vqx.agent-transfer-policy.v1","paused":true,"bandwidthLimitKibPerSecond":64,)"
      R"("currentNetworkMetered":true,"allowMeteredNetwork":false,"retryAttempts":5})";
  const auto result = agent({"configure-transfer", "--json-stdin", "--state", dir.path().string()}, document);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "VQX transfer policy saved.\n");
  // Reading through the library's own loader shows that what the program stored can be parsed
  // again, not just that a file appeared.
  const auto policy = load_transfer_policy(dir / "transfer-policy.json").value();
  EXPECT_TRUE(policy.paused);
  EXPECT_EQ(policy.bandwidth_limit_kib_per_second, 64u);
  EXPECT_EQ(policy.retry_attempts, 5);
  EXPECT_FALSE(std::filesystem::exists(dir / "status.json"));
}

}  // namespace
}  // namespace vqx
