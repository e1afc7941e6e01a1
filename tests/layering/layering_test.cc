/*
 * Holds the repository's own tree to its layering rules and tries the checkers themselves on small
 * made-up input. The repository tests read src/ and its layers.txt, gather the offending places
 * into one string and expect it to be empty, so a failure prints the whole list at once. The other
 * tests write a few files with planted violations into a temporary folder, or pass table text
 * directly, and compare the exact result. Those keep the repository tests meaningful, since a
 * checker that found nothing would pass them too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "layering/layer_table.h"
#include "layering/os_access.h"
#include "layering/source_text.h"
#include "support/temp_dir.h"

namespace vqx::test {
namespace {

const std::filesystem::path kSourceRoot = std::filesystem::path(VQX_SOURCE_DIR) / "src";

LayerTable repository_table() {
  std::ifstream in(kSourceRoot / "layers.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto table = parse_layer_table(text);
  // The exception fails the calling test, so a broken table cannot pass for an empty one that
  // allows everything.
  if (!table) throw std::runtime_error("src/layers.txt does not parse");
  return *table;
}

void write_source(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // a checker reads it.
  std::ofstream(path) << text;
}

TEST(Layering, EveryModuleAndProgramUsesOnlyTheModulesItsRowAllows) {
  const auto violations = layering_violations(kSourceRoot, repository_table());
  std::string listed;
  for (const auto& v : violations) listed += v + "\n";
  EXPECT_TRUE(violations.empty()) << listed;
}

TEST(Layering, TheUpdaterAndTheServiceClientStayClearOfTheEngineState) {
  const auto table = repository_table();
  for (const std::string unit : {"client", "updater"}) {
    for (const std::string engine : {"config", "settings", "snapshot", "transfer", "keychain"}) {
      // at() throws when the unit has no row, so renaming or dropping client or updater in the
      // table fails the test instead of quietly emptying it.
      EXPECT_FALSE(table.allows.at(unit).contains(engine)) << unit << " may use " << engine;
    }
  }
}

// The application shares the engine's record tables and nothing of its work;
// the tables themselves stand on the platform layer alone.
TEST(Layering, TheApplicationReachesOnlyThePlatformAndTheRecordTables) {
  const auto table = repository_table();
  // The sets are compared whole: a module added to the row fails this test just as a removed one
  // does, and either change has to be made here as well.
  EXPECT_EQ(table.allows.at("app"), (std::set<std::string>{"records", "product", "os", "text", "error"}));
  EXPECT_EQ(table.allows.at("records"), (std::set<std::string>{"text", "error"}));
}

// A file name says which file it is: no two sources of src/ and tests/ share
// one, apart from each program's main.cc.
TEST(Layering, NoTwoSourceFilesShareAName) {
  std::map<std::string, std::vector<std::string>> places;
  for (const auto& tree : {kSourceRoot, kSourceRoot.parent_path() / "tests"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
      const auto ext = entry.path().extension();
      // Only .h and .cc files are compared, a narrower choice than is_source makes.
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
      if (entry.path().filename() == "main.cc") continue;
      // The key is the bare file name, so files from different folders, or from src/ and tests/,
      // meet in one entry; the value keeps the paths for the message.
      places[entry.path().filename().string()].push_back(
          std::filesystem::relative(entry.path(), kSourceRoot.parent_path()).generic_string());
    }
  }
  std::string shared;
  for (const auto& [name, paths] : places) {
    if (paths.size() < 2) continue;
    shared += name + ":";
    for (const auto& path : paths) shared += " " + path;
    shared += "\n";
  }
  EXPECT_TRUE(shared.empty()) << shared;
}

// Inside the agent the commands are the top: only the dispatcher reaches
// them, so the daemon, the backup and the fleet code never lean on a command.
TEST(Layering, OnlyTheDispatcherReachesTheAgentsCommands) {
  const auto agent = kSourceRoot / "agent";
  std::string reached;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(agent)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const auto relative = std::filesystem::relative(entry.path(), agent).generic_string();
    // The commands may include each other, and cli/run.cc and main.cc are the places above them;
    // the paths are relative to src/agent, hence no "agent/" in front.
    if (relative.starts_with("commands/") || relative == "cli/run.cc" || relative == "main.cc") continue;
    std::istringstream lines(read_text(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#include \"agent/commands/")) reached += relative + ": " + line + "\n";
    }
  }
  EXPECT_TRUE(reached.empty()) << reached;
}

TEST(Layering, AnIncludeOrLinkOfAHigherModuleIsReported) {
  TempDir dir;
  // The rows give platform only error, and snapshot both platform and error. So of the three
  // includes in platform/file.cc, its own header and error/result.h pass and snapshot/walk.h is
  // reported; the CMake line passes for vqx_platform, the unit itself, and fails for vqx_snapshot.
  const auto table = parse_layer_table("error:\nplatform: error\nsnapshot: platform error\nagent: snapshot\n");
  ASSERT_TRUE(table.has_value());
  write_source(dir.path() / "lib/platform/file.cc",
             "#include \"platform/file.h\"\n#include \"error/result.h\"\n#include \"snapshot/walk.h\"\n");
  write_source(dir.path() / "lib/platform/CMakeLists.txt", "target_link_libraries(vqx_platform PUBLIC vqx_snapshot)\n");
  write_source(dir.path() / "lib/snapshot/walk.h", "#include \"platform/build_config.h\"\n#include \"platform/file.h\"\n");
  write_source(dir.path() / "agent/commands/run.cc", "#include \"agent/commands/run.h\"\n#include \"snapshot/walk.h\"\n");
  // The file is empty on purpose: a folder without a row is reported whatever it holds.
  write_source(dir.path() / "lib/crypto/x.cc", "");

  EXPECT_EQ(layering_violations(dir.path(), *table),
            (std::vector<std::string>{"crypto has no row in the layer table",
                                      "platform/CMakeLists.txt links vqx_snapshot",
                                      "platform/file.cc includes snapshot/walk.h"}));
}

TEST(Layering, OnlyThePlatformsOsFilesIncludeRawOsHeadersAndOnlyTheClockReadsTheWallClock) {
  const auto violations = os_access_violations(kSourceRoot);
  std::string listed;
  for (const auto& v : violations) listed += v + "\n";
  EXPECT_TRUE(violations.empty()) << listed;
}

TEST(Layering, ARawOsHeaderOrABareClockCallOutsideTheirPlaceIsReported) {
  TempDir dir;
  const auto os = dir.path() / kOsFolder;
  // Inside the OS folder the raw headers are fine, but this file is not one of the clock's, so its
  // utc_now() is still reported.
  write_source(os / "file_layer.cc", "#include <fcntl.h>\n#include <sys/stat.h>\nUtcTime t = utc_now();\n");
  write_source(os / "clock.cc", "#include <time.h>\nUtcTime SystemClock::wall_now() { return utc_now(); }\n");
  // The indented include must be found too, while <string> is not on the list of raw headers.
  write_source(dir.path() / "updater/socket.cc", "#include <sys/socket.h>\n  #include <unistd.h>\n#include <string>\n");
  write_source(dir.path() / "app/runner.cc", "#include <poll.h>\n#include <sys/types.h>\n");
  // Only the third line counts: the first is a comment, the second asks a Clock, and "vqx::"
  // before the name still leaves it a bare call.
  write_source(dir.path() / "lib/client/request.cc",
               "// utc_now() in a comment is fine\nauto a = clock.wall_now();\nauto b = vqx::utc_now();\n");
  // Two calls in one file give a single line in the result.
  write_source(dir.path() / "agent/daemon/loop.cc", "auto c = utc_now(); auto d = utc_now();\n");
  // The call through "->" is a member call and passes; the header is reported.
  write_source(dir.path() / "testservice/relay.h", "#include <dirent.h>\nUtcTime now = x->utc_now();\n");

  EXPECT_EQ(os_access_violations(dir.path()),
            (std::vector<std::string>{"agent/daemon/loop.cc calls utc_now()",
                                      "app/runner.cc includes <poll.h>",
                                      "lib/client/request.cc calls utc_now()",
                                      "lib/os/file_layer.cc calls utc_now()",
                                      "testservice/relay.h includes <dirent.h>",
                                      "updater/socket.cc includes <sys/socket.h>",
                                      "updater/socket.cc includes <unistd.h>"}));
}

TEST(Layering, ATableRowMayNameOnlyRowsAboveIt) {
  EXPECT_TRUE(parse_layer_table("# lowest first\nerror:\nplatform: error\n").has_value());
  // In turn: a row naming one below it, a row naming itself, the same row twice, and a row without
  // a colon.
  for (const std::string text : {"platform: error\nerror:\n", "error: error\n", "error:\nerror:\n", "error\n"}) {
    EXPECT_FALSE(parse_layer_table(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace vqx::test
