// sources and configure as a person at a terminal uses them: folders chosen
// by path, refusals that name what is wrong, and the status kept coherent.
#include <gtest/gtest.h>

#include "settings/agent_settings.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::ProgramResult;
using test::TempDir;

// Runs the real program against one state directory per test. The members depend on each other in
// order: scratch_ owns the temporary directory, dir_ copies its path and state_ is built from
// dir_, so their declarations must keep this order.
class SourcesCommand : public ::testing::Test {
 protected:
  // --state goes after the caller's words, so the command stays first. For "sources add" with no
  // paths, the program sees --state right after add and must not count it or its value as a
  // folder.
  ProgramResult agent(std::vector<std::string> arguments, std::string input = {}) const {
    arguments.insert(arguments.end(), {"--state", state_.string()});
    return test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                              .arguments = std::move(arguments),
                              .input = std::move(input),
                              .environment = {{"HOME", (dir_ / "home").string()}}});
  }
  // Creates the folder before resolving it, since canonical requires an existing path. Resolving
  // matters where the temporary directory is reached through a symbolic link: the expected text
  // has to be the real path.
  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::create_directories(dir_ / name);
    return std::filesystem::canonical(dir_ / name);
  }
  // value() throws when nothing could be loaded, so call this only after a command has saved
  // settings.
  AgentSettings settings() const { return StateDirectory(state_).load_settings().value(); }

  TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
  std::filesystem::path state_ = dir_ / "state";
};

TEST_F(SourcesCommand, AddListAndRemoveFoldersWithoutJson) {
  const auto photos = folder("Photos and -videos");
  const auto notes = folder("notes \xC3\xA9t\xC3\xA9");
  // The second path is spelled with an extra "." component and non-ASCII letters, and the first
  // contains spaces and a hyphen. Each must arrive as one folder.
  const auto added = agent({"sources", "add", photos.string(), (dir_ / "." / "notes \xC3\xA9t\xC3\xA9").string()});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(added.out, "VQX Agent folder and schedule settings saved.\n");
  EXPECT_EQ(added.err, "");
  // Folders are stored in the order given, and the "." component is gone from the second.
  EXPECT_EQ(settings().sources, (std::vector<std::string>{photos.string(), notes.string()}));
  EXPECT_TRUE(settings().enabled);  // the first folders chosen ask for backups
  EXPECT_EQ(StateDirectory(state_).load_status().value().message, "Folder and schedule settings were saved.");

  // Adding again changes nothing; the list is one folder a line.
  ASSERT_EQ(agent({"sources", "add", photos.string()}).exit_status, 0);
  // Still two lines after photos was added again: a repeated folder is accepted with status 0 but
  // not stored twice.
  EXPECT_EQ(agent({"sources"}).out, photos.string() + "\n" + notes.string() + "\n");

  const auto removed = agent({"sources", "remove", photos.string()});
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  EXPECT_EQ(agent({"sources"}).out, notes.string() + "\n");
}

// One folder is saved first so that each refusal can be checked against a known list; a refused
// command must leave exactly that folder behind.
TEST_F(SourcesCommand, RefusalsNameThePathAndSaveNothing) {
  const auto kept = folder("kept");
  ASSERT_EQ(agent({"sources", "add", kept.string()}).exit_status, 0);
  test::write_file(dir_ / "a file", "x");

  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The second case mixes a good folder with a plain file: the whole command is refused, and the
  // detail names the file, not the folder before it. Removing a folder that is not configured is
  // an error too, not a silent success.
  const std::vector<Case> cases = {
      {{"sources", "add", "/nonexistent"},
       "VQX Agent: VQX Agent can only back up an existing folder\n  /nonexistent is not an existing folder.\n"},
      {{"sources", "add", kept.string(), (dir_ / "a file").string()},
       "VQX Agent: VQX Agent can only back up an existing folder\n  " + (dir_ / "a file").string() +
           " is not an existing folder.\n"},
      {{"sources", "add", "/"}, "VQX Agent: VQX cannot back up the whole disk; choose folders inside it\n"},
      {{"sources", "remove", "/elsewhere"},
       "VQX Agent: That folder is not one of the folders VQX Agent backs up\n  /elsewhere is not configured.\n"},
      {{"sources", "add"}, "VQX Agent: Name at least one folder after add or remove\n"},
      {{"sources", "drop", "/x"}, "VQX Agent: Use vqx-agent sources, sources add PATH... or sources remove PATH...\n"},
  };
  for (const Case& c : cases) {
    const auto result = agent(c.words);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(settings().sources, std::vector<std::string>{kept.string()});
  }
}

TEST_F(SourcesCommand, ConfigureRefusalsNameTheMemberAtFault) {
  const std::string head = R"({"schema":"vqx.agent-settings.v1","enabled":true,)";
  struct Case {
    std::string document;
    std::string detail;
  };
  // Where a document has several faults, one is reported: with a text interval and the unknown
  // member "folders", the interval is named. 4294967296 is 2 to the power 32, one more than an
  // unsigned 32-bit number can hold; it is still a whole number, so it gets the range message
  // instead of the one about the type.
  const std::vector<Case> cases = {
      {"{", "The input is not one valid JSON document."},
      {"[]", "The settings document must be a JSON object."},
      {head + R"("intervalMinutes":60})", "Member \"sources\" is missing."},
      {head + R"("intervalMinutes":"60","sources":[]})", "Member \"intervalMinutes\" must be a whole number of minutes from 15 to 10080."},
      {head + R"("intervalMinutes":60,"sources":["/a"],"folders":[]})",
       "Member \"folders\" is not a settings member (schema, enabled, intervalMinutes, sources, exclusions)."},
      {head + R"("intervalMinutes":60,"sources":"/a"})", "Member \"sources\" must be a list of absolute folder paths."},
      {head + R"("intervalMinutes":"60","folders":[],"sources":[]})",
       "Member \"intervalMinutes\" must be a whole number of minutes from 15 to 10080."},
      {head + R"("intervalMinutes":60,"sources":[],"exclusions":[1]})",
       "Member \"exclusions\" must be a list of name patterns."},
      {R"({"schema":7,"enabled":true,"intervalMinutes":60,"sources":[]})",
       "Member \"schema\" must be the text \"vqx.agent-settings.v1\"."},
      {R"({"schema":"vqx.agent-settings.v1","enabled":"yes","intervalMinutes":60,"sources":[]})",
       "Member \"enabled\" must be true or false."},
      {R"({"enabled":true,"intervalMinutes":60,"sources":[]})", "Member \"schema\" is missing."},
      {head + R"("intervalMinutes":4294967296,"sources":[]})", "A member's value is out of range."},
  };
  for (const Case& c : cases) {
    const auto result = agent({"configure", "--json-stdin"}, c.document);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "VQX Agent: VQX Agent settings input is malformed\n  " + c.detail + "\n") << c.document;
  }
  // These documents have the right shape, so the headline changes from "malformed" to "invalid".
  // Items are counted from one: in ["/a","relative"] the second entry is item 2.
  const std::vector<Case> invalid = {
      {head + R"("intervalMinutes":5,"sources":[]})", "Member \"intervalMinutes\" must be from 15 to 10080."},
      {head + R"("intervalMinutes":60,"sources":["/a","relative"]})", "Member \"sources\" item 2 is not an absolute path."},
      {head + R"("intervalMinutes":60,"sources":["/a","/a"]})", "Member \"sources\" item 2 repeats an earlier folder."},
  };
  for (const Case& c : invalid) {
    const auto result = agent({"configure", "--json-stdin"}, c.document);
    EXPECT_EQ(result.err, "VQX Agent: VQX Agent folder and schedule settings are invalid\n  " + c.detail + "\n");
  }
  // Checked once after both loops, as no earlier step in this test saves settings; a single
  // refused document that was stored would show up here.
  EXPECT_FALSE(std::filesystem::exists(StateDirectory(state_).settings_file()));
}

TEST_F(SourcesCommand, IoFailuresNameTheOperationThePathAndAHint) {
  // Not enrolled: the enrollment file is missing.
  const auto not_enrolled = agent({"prepare", "--source", folder("data").string()});
  // The source folder exists, so the failure comes from the enrollment file alone. The error has
  // three parts: the general sentence, then the operation with its path and system message, then a
  // hint on what to run.
  EXPECT_EQ(not_enrolled.exit_status, 1);
  EXPECT_EQ(not_enrolled.err, "VQX Agent: VQX could not access the requested local data\n  lstat " +
                                  (state_ / "config.json").string() +
                                  ": No such file or directory\n  This computer is not enrolled in this state "
                                  "directory; run vqx-agent enroll first.\n");
}

}  // namespace
}  // namespace vqx
