// Only StateDirectory joins the names of the state directory's files: every
// other piece of the engine asks it for a record or a path.
#include "layering/state_file_joins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vqx::test {
namespace {

// The tree is read from the path the build defines, so the first two tests judge the sources as
// they stand on disk, while the third writes a small tree of its own.
const std::filesystem::path kSourceRoot = std::filesystem::path(VQX_SOURCE_DIR) / "src";
// Relative to kSourceRoot, as state_file_joins takes them. The order counts: the tests read the
// names from index 1, the .cc file, while both files are left out of the search.
const std::vector<std::filesystem::path> kOwners = {"lib/state/state_directory.h", "lib/state/state_directory.cc"};

// The stream is a temporary, so the text is flushed and the file closed by the end of the
// statement, before a search reads it.
void write_source(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(StateFileJoins, EveryNameOfTheStateDirectoryIsDeclaredByItsOwner) {
  const auto names = state_file_names(kSourceRoot / kOwners[1]);
  std::vector<std::string> values;
  for (const auto& name : names) values.push_back(name.value);
  // Checks one direction only: a name dropped or renamed by the owner fails here, while a newly
  // declared one passes until it is added to this list.
  for (const std::string expected :
       {"config.json", "settings.json", "transfer-policy.json", "managed-policy.json", "status.json",
        "backup-timing.json", "backup-progress.json", "recovery-ready.json", "spool-settings.json",
        "pending-fleet-update.json", "fleet-commands.json", "backup-worker.lock", "cancel-backup", "spool", "updates"}) {
    EXPECT_NE(std::find(values.begin(), values.end(), expected), values.end()) << expected;
  }
}

TEST(StateFileJoins, NothingButStateDirectoryJoinsAStateFileName) {
  // With no names there would be nothing to find and this test would pass, so it relies on the
  // test above to show that the names are really read.
  const auto joins = state_file_joins(kSourceRoot, state_file_names(kSourceRoot / kOwners[1]), kOwners);
  std::string listed;
  for (const auto& join : joins) listed += join + "\n";
  EXPECT_TRUE(joins.empty()) << listed;
}

TEST(StateFileJoins, AJoinOfAConstantOrOfTheNameItselfIsReported) {
  TempDir dir;
  const std::vector<StateFileName> names = {{"kStatusFileName", "status.json"}, {"kSpoolDirectoryName", "spool"}};
  write_source(dir / "lib/state/state_directory.cc", "return root_ / kStatusFileName;\n");
  // The literals are glued into one text and each ends in a newline, so the nth literal is line n
  // of a.cc, the number the report must give.
  write_source(dir / "agent/a.cc",
               "const auto path = state / kStatusFileName;\n"             // the constant
               "const auto spool = state_directory /\"spool\";\n"          // the name itself
               "const std::string text = root + \"/status.json\";\n"       // glued to a slash
               "const auto fine = state.status_file();\n"                  // asked for
               "const auto other = directory / kStatusFileNameOld;\n"      // another constant
               "const auto objects = snapshot / \"spool-objects\";\n"      // another name
               "const auto file = run.file(kStatusFileName);\n");          // a join in a helper
  write_source(dir / "agent/b.h", "// \"status.json\" is written by the daemon.\nint x;  // see \"/status.json\"\n");

  EXPECT_EQ(state_file_joins(dir.path(), names, {"lib/state/state_directory.cc"}),
            (std::vector<std::string>{"agent/a.cc:1 joins status.json", "agent/a.cc:2 joins spool",
                                      "agent/a.cc:3 joins status.json", "agent/a.cc:7 joins status.json"}));
}

}  // namespace
}  // namespace vqx::test
