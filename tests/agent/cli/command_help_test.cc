// Every command's own help: printed on request, never acting, and the same
// table from which the manual pages and completion are generated.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/help/command_help.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::ProgramResult;
using test::TempDir;

// None of the three locations exists beforehand, so finding one after a run shows that the command
// wrote to a default place instead of only printing.
ProgramResult agent(std::vector<std::string> arguments, const TempDir& home) {
  // A home of its own: a command that acted would create its state there.
  return test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                            .arguments = std::move(arguments),
                            .input = {},
                            .environment = {{"HOME", (home / "home").string()},
                                            {"XDG_STATE_HOME", (home / "xdg-state").string()},
                                            {"XDG_DATA_HOME", (home / "xdg-data").string()}}});
}

// This overload throws when the folder is missing, so a command that deleted the folder fails the
// test as well.
bool is_empty_folder(const std::filesystem::path& folder) {
  return std::filesystem::is_empty(folder);
}

// Walks the help table itself, so a command added there is covered without a change here. Every
// command gets the same options, including ones it does not take; standard error must still be
// empty, because a request for help comes before the notice about ignored arguments.
TEST(CommandHelp, EveryCommandPrintsItsHelpAndDoesNothingElse) {
  for (const help::CommandHelp& command : help::commands()) {
    for (const std::string_view help_word : {"--help", "-h"}) {
      TempDir home;
      const auto state = home / "state";
      const auto folder = home / "folder";
      std::filesystem::create_directories(folder);
      // Help asked for after real options, as someone adds it to a command they were about to run.
      const auto result = agent({std::string(command.name), "--state", state.string(), "--source", folder.string(),
                                 "--trust", (home / "trust.json").string(), std::string(help_word)},
                                home);
      // Adds the command and help word to any failure below, which the nested loops would
      // otherwise leave unclear.
      SCOPED_TRACE(std::string(command.name) + " " + std::string(help_word));
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, help::command_help_text(command));
      // The expected text above comes from the same table as the program's output, so equality
      // alone would not notice a missing usage line or exit status section. These two checks look
      // at the content itself.
      EXPECT_TRUE(result.out.starts_with("Usage: vqx-agent " + std::string(command.name)));
      EXPECT_NE(result.out.find("Exit status:"), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists(state)) << "the command acted";
      EXPECT_TRUE(is_empty_folder(folder));
      for (const char* created : {"home", "xdg-state", "xdg-data"}) {
        EXPECT_FALSE(std::filesystem::exists(home / created)) << created;
      }
    }
  }
}

TEST(CommandHelp, HelpWordNamesACommand) {
  TempDir home;
  const auto result = agent({"help", "backup"}, home);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, help::command_help_text(*help::find_command("backup")));
}

TEST(CommandHelp, ArgumentsACommandIgnoresAreNamedBeforeItActs) {
  TempDir home;
  const auto state = home / "state";
  // backup-all would back up: it fails here for want of folders, after naming what it ignored.
  const auto result = agent({"backup-all", "--state", state.string(), "--dry-run", "--verbose", "-n"}, home);
  EXPECT_EQ(result.exit_status, 1);
  // Ignored words are listed in the order given, with "arguments" for several and "argument" for
  // one. Only the start is compared because the command's own failure follows on standard error.
  EXPECT_TRUE(result.err.starts_with("vqx-agent backup-all: ignoring unknown arguments: --dry-run --verbose -n\n"))
      << result.err;

  // An option's value is never taken for an option; a hostile argument cannot break the line.
  const auto status = agent({"status", "--state", "--dry-run", "bad\nline"}, home);
  // Compares the first line only. The newline inside the argument is printed as \x0A; a raw one
  // would end the line after "bad" and fail the comparison.
  EXPECT_EQ(status.err.substr(0, status.err.find('\n') + 1), "vqx-agent status: ignoring unknown argument: bad\\x0Aline\n");
}

TEST(CommandHelp, KnownArgumentsAreNotReported) {
  // --dry-run directly follows --source, so it is that option's value and is not reported. T, x
  // and s are taken as values in the same way.
  const std::vector<std::string> arguments = {"--source", "--dry-run", "--target", "T", "--trust", "x", "--state", "s"};
  const auto scan = help::scan_arguments(*help::find_command("backup"), arguments);
  EXPECT_FALSE(scan.wants_help);
  EXPECT_TRUE(scan.ignored.empty());
}

// Returns an empty string when the file cannot be opened, so callers see a missing page as failed
// searches or an empty text, not as an exception.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CommandHelp, ManualPagesAndCompletionCoverEveryCommandAndOption) {
  // Reads generated files from the build directory, so the documentation must have been built
  // before this test runs.
  const std::filesystem::path doc = std::filesystem::path(VQX_BINARY_DIR) / "doc";
  const std::string page = file_text(doc / "vqx-agent.1");
  const std::string completion = file_text(doc / "vqx-agent.bash-completion");
  ASSERT_FALSE(page.empty());
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH EXIT STATUS", ".SH FILES",
                              ".SH ENVIRONMENT", ".SH EXAMPLES"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  // Manual pages write a literal hyphen as a backslash and a hyphen, so --state has to be searched
  // for as \-\-state.
  auto roff = [](std::string_view text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const help::CommandHelp& command : help::commands()) {
    // The closing quote matters: without it the heading for backup would also be found in the one
    // for backup-all.
    EXPECT_NE(page.find(".SS \"" + roff(command.name) + "\""), std::string::npos) << command.name;
    for (const help::OptionHelp& option : command.options) {
      EXPECT_NE(page.find(".TP\n\\fB" + roff(option.name) + "\\fR"), std::string::npos) << option.name;
      // Internal commands must appear in the manual page, but their names and options are not
      // required in the completion.
      if (!command.internal) {
        EXPECT_NE(completion.find(std::string(option.name)), std::string::npos);
      }
    }
    if (!command.internal) {
      // The indent and closing parenthesis match a branch label of a shell case statement, so
      // "backup" is not satisfied by "backup-all)" or by a mention elsewhere.
      EXPECT_NE(completion.find("    " + std::string(command.name) + ")"), std::string::npos);
    }
  }
  EXPECT_NE(file_text(doc / "vqx-agent-updater.8").find(".SH NAME"), std::string::npos);
  EXPECT_NE(file_text(doc / "vqx-agent-app.1").find("\\-\\-engine"), std::string::npos);
}

}  // namespace
}  // namespace vqx
