#include <gtest/gtest.h>

#include <fstream>

#include "layering/layer_table.h"
#include "support/temp_dir.h"

namespace vqx::test {
namespace {

const std::filesystem::path kSourceRoot = std::filesystem::path(VQX_SOURCE_DIR) / "src";

LayerTable repository_table() {
  std::ifstream in(kSourceRoot / "layers.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto table = parse_layer_table(text);
  if (!table) throw std::runtime_error("src/layers.txt does not parse");
  return *table;
}

void write_source(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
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
      EXPECT_FALSE(table.allows.at(unit).contains(engine)) << unit << " may use " << engine;
    }
  }
}

// The application shares the engine's record tables and nothing of its work;
// the tables themselves stand on the platform layer alone.
TEST(Layering, TheApplicationReachesOnlyThePlatformAndTheRecordTables) {
  const auto table = repository_table();
  EXPECT_EQ(table.allows.at("app"), (std::set<std::string>{"records", "platform", "error"}));
  EXPECT_EQ(table.allows.at("records"), (std::set<std::string>{"platform", "error"}));
}

TEST(Layering, AnIncludeOrLinkOfAHigherModuleIsReported) {
  TempDir dir;
  const auto table = parse_layer_table("error:\nplatform: error\nsnapshot: platform error\nagent: snapshot\n");
  ASSERT_TRUE(table.has_value());
  write_source(dir.path() / "lib/platform/file.cc",
             "#include \"platform/file.h\"\n#include \"error/result.h\"\n#include \"snapshot/walk.h\"\n");
  write_source(dir.path() / "lib/platform/CMakeLists.txt", "target_link_libraries(vqx_platform PUBLIC vqx_snapshot)\n");
  write_source(dir.path() / "lib/snapshot/walk.h", "#include \"platform/build_config.h\"\n#include \"platform/file.h\"\n");
  write_source(dir.path() / "agent/commands/run.cc", "#include \"commands/run.h\"\n#include \"snapshot/walk.h\"\n");
  write_source(dir.path() / "lib/crypto/x.cc", "");

  EXPECT_EQ(layering_violations(dir.path(), *table),
            (std::vector<std::string>{"crypto has no row in the layer table",
                                      "platform/CMakeLists.txt links vqx_snapshot",
                                      "platform/file.cc includes snapshot/walk.h"}));
}

TEST(Layering, ATableRowMayNameOnlyRowsAboveIt) {
  EXPECT_TRUE(parse_layer_table("# lowest first\nerror:\nplatform: error\n").has_value());
  for (const std::string text : {"platform: error\nerror:\n", "error: error\n", "error:\nerror:\n", "error\n"}) {
    EXPECT_FALSE(parse_layer_table(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace vqx::test
