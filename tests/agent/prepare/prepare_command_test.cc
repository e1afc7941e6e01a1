// End-to-end tests of `prepare`: the real program, temporary state and secret store.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <regex>

#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "lib/snapshot/snapshot_fixtures.h"
#include "os/file_secret_items.h"
#include "product/build_config.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// Runs the built agent as a child process against a source, state and data folder that live in one
// temporary directory per test. The helpers lay down the enrollment and the repository secret
// directly on disk, where the child finds them, so no service is needed. Tests then judge the run
// by its exit status, its exact output and the snapshot directories in the spool. Successful
// snapshots are restored with the test keys and compared with the source tree.
class PrepareCommand : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(source_); }

  // Puts the subcommand in front of the given options. Pointing XDG_DATA_HOME at data_ makes the
  // child look for its secrets where put_secret_bytes writes them.
  test::ProgramResult prepare(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "prepare");
    return test::run_program({.program = test::built_program("src/agent/vqx-agent"),
                              .arguments = std::move(arguments),
                              .input = {},
                              .environment = {{"XDG_DATA_HOME", data_.string()}}});
  }
  test::ProgramResult prepare_source() { return prepare({"--source", source_.string(), "--state", state_.string()}); }

  // A failed ASSERT here returns from this helper only; the calling test carries on and fails
  // later.
  void enroll() {
    AgentConfig c;
    c.device_id = "dev_abcdefghijklmnopqrst";
    c.tenant_id = "tenant";
    c.repository_id = "repo-42";
    c.api_origin = "https://api.vqx.example";
    c.connect_origin = "https://connect.vqx.example";
    c.enrolled_at = "2026-01-05T10:20:30+00:00";
    ASSERT_TRUE(AgentConfig::save_atomic(state_ / "config.json", c).has_value());
  }

  // Takes any length on purpose, so a test can store a secret of the wrong size. The folder and
  // the item name must match what the program derives from its agent identifier, or the key counts
  // as unavailable.
  void put_secret_bytes(std::span<const std::uint8_t> bytes) {
    FileSecretItems items(data_ / std::string(build::kAgentIdentifier) / "keychain",
                          std::string(build::kAgentIdentifier) + ".identity.v1");
    ASSERT_TRUE(items.write(kRepositorySecretAccount, bytes).has_value());
  }

  // Fills the 32 bytes with 7, 8 and so on up to 38. They must stay equal to the secret behind
  // test_keys(), or the restored trees could not be decrypted.
  void put_repository_secret() {
    std::array<std::uint8_t, 32> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(7 + i);  // test_secret()
    put_secret_bytes(secret);
  }

  // Must stay declared before the paths below, whose initializers use it.
  TempDir dir_;
  std::filesystem::path source_ = dir_ / "source folder";
  std::filesystem::path state_ = dir_ / "state";
  std::filesystem::path data_ = dir_ / "data";
};

TEST_F(PrepareCommand, PreparesARealTreeAndPrintsTheSnapshotAndItsDirectory) {
  enroll();
  put_repository_secret();
  std::filesystem::create_directories(source_ / "docs" / "2026");
  // Size and seed are the same as for the copy below, so two files in different folders have
  // identical content.
  test::write_file(source_ / "docs" / "2026" / "report final.v2.txt", test::pseudo_random_bytes(1'200'000, 1));
  test::write_file(source_ / "docs" / "copy", test::pseudo_random_bytes(1'200'000, 1));
  test::write_file(source_ / "empty", "");
  // Relative to docs, ".." is the source folder itself, so a walk that followed this link would go
  // round in circles.
  std::filesystem::create_directory_symlink("..", source_ / "docs" / "up");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here;
  // the run must end all the same.
  ASSERT_EQ(::mkfifo((source_ / "pipe").c_str(), 0600), 0);

  const auto result = prepare_source();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.out, match,
                               std::regex("Prepared encrypted snapshot ([0-9a-f]{32}) with ([0-9]+) objects\\.\n"
                                          "Snapshot directory: (.*)\n")))
      << result.out;
  const std::filesystem::path directory = match[3].str();
  // The program prints a resolved path, so the expected one is made canonical too; the last part
  // must be the snapshot id from the first output line.
  EXPECT_EQ(directory, std::filesystem::canonical(state_ / "spool") / match[1].str());

  const PreparedSnapshot snapshot = load_prepared(directory).value();
  EXPECT_EQ(snapshot.snapshot_id, match[1].str());
  EXPECT_EQ(std::to_string(snapshot.objects.size()), match[2].str());
  EXPECT_EQ(test::restore_prepared_snapshot(directory, test::test_keys()), test::list_source_tree(source_));
}

// The walk holds one descriptor per level; the program raises its soft limit
// to the hard one, so a 256 default (usual elsewhere) does not cap the depth.
TEST_F(PrepareCommand, WalksFoldersNestedDeeperThanALowSoftDescriptorLimit) {
  enroll();
  put_repository_secret();
  std::filesystem::path deepest = source_;
  // 300 levels need more descriptors than the soft limit of 256 set below, yet stay under the 512
  // the hard limit must exceed.
  for (int i = 0; i < 300; ++i) deepest /= "d";
  std::filesystem::create_directories(deepest);
  test::write_file(deepest / "leaf", "deep");

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 512) GTEST_SKIP() << "the hard descriptor limit is too low for this test";
  // Only the soft limit changes. Lowering the hard one would stop the child from raising its own,
  // and an unprivileged process could not put it back.
  struct rlimit low = saved;
  low.rlim_cur = 256;  // inherited by the program
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto result = prepare_source();
  // Restored before the result is checked, since a failing assertion would otherwise leave later
  // tests with the low limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const auto directories = test::snapshot_directories(state_ / "spool");
  ASSERT_EQ(directories.size(), 1u);
  EXPECT_EQ(test::restore_prepared_snapshot(directories.front(), test::test_keys()), test::list_source_tree(source_));
}

// The source does not change between the two runs, yet each must leave its own snapshot directory.
TEST_F(PrepareCommand, NeverReusesAnEarlierPreparation) {
  enroll();
  put_repository_secret();
  test::write_file(source_ / "a", "a");
  ASSERT_EQ(prepare_source().exit_status, 0);
  ASSERT_EQ(prepare_source().exit_status, 0);
  EXPECT_EQ(test::snapshot_directories(state_ / "spool").size(), 2u);
}

TEST_F(PrepareCommand, FailsWithTheMessageOfEachRefusalAndLeavesNoSnapshot) {
  // An empty argument list means the usual source and state options; a case lists its own only
  // when the command line itself is at fault.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> arguments;
    std::string error;
  };
  // One byte short of the 32 that put_repository_secret stores.
  std::array<std::uint8_t, 31> short_secret{};
  const Case cases[] = {
      {"no source option", [] {}, {"--state", state_.string()}, "A required VQX Agent path option is missing"},
      {"a source option without value", [] {}, {"--state", state_.string(), "--source"},
       "An VQX Agent option is missing its value"},
      {"not enrolled", [this] { put_repository_secret(); }, {},
       "VQX could not access the requested local data\n  lstat " + (state_ / "config.json").string() +
           ": No such file or directory\n  This computer is not enrolled in this state directory; run vqx-agent "
           "enroll first."},
      {"no repository key", [this] { enroll(); }, {}, "The VQX repository key is unavailable in the VQX key store"},
      {"a repository key of 31 bytes", [&, this] {
         enroll();
         put_secret_bytes(short_secret);
       }, {}, "An VQX key store identity has an invalid length"},
      {"a file as source", [this] {
         enroll();
         put_repository_secret();
         std::filesystem::remove_all(source_);
         test::write_file(source_, "not a folder");
       }, {}, "VQX remote backup source must be a directory"},
      {"a name that is not UTF-8", [this] {
         enroll();
         put_repository_secret();
         // The byte E9 opens a multi-byte sequence in UTF-8 and nothing follows it, so the name is
         // invalid. The message shows it escaped as \xe9.
         test::write_file(source_ / "caf\xE9", "latin-1");
       }, {}, "VQX source contains a file name that cannot be represented safely: \"caf\\xe9\""},
  };
  // Every case starts from nothing, because earlier ones leave a config, a key or even a plain
  // file where the source folder belongs. The reset has to come before arrange, which may replace
  // the source again.
  for (const Case& c : cases) {
    std::filesystem::remove_all(state_);
    std::filesystem::remove_all(data_);
    std::filesystem::remove_all(source_);
    std::filesystem::create_directories(source_);
    c.arrange();
    const auto result = c.arguments.empty() ? prepare_source() : prepare(c.arguments);
    EXPECT_EQ(result.exit_status, 1) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(result.err, "VQX Agent: " + c.error + "\n") << c.what;
    EXPECT_TRUE(test::snapshot_directories(state_ / "spool").empty()) << c.what;
  }
}

TEST_F(PrepareCommand, RefusesTheSpoolAsSource) {
  enroll();
  put_repository_secret();
  // The spool is made beforehand so that the source exists and the overlap is the reason for the
  // refusal, not a missing folder.
  std::filesystem::create_directories(state_ / "spool");
  const auto result = prepare({"--source", (state_ / "spool").string(), "--state", state_.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "VQX Agent: VQX remote backup source overlaps the agent spool\n");
}

}  // namespace
}  // namespace vqx
