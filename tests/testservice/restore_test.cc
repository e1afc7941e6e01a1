// vqx-testservice restore: the simulated target hands back, byte for byte,
// what a real vqx-agent backed up and the target verified: contents, modes,
// times, awkward names; and it never writes outside the folder it is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "settings/agent_settings.h"
#include "state/state_directory.h"
#include "support/enrolled_agent_test.h"
#include "support/pseudo_random.h"

namespace vqx {
namespace {

// The defaulted comparison goes member by member, so comparing two maps of these checks kind,
// mode, time and content at once. A directory leaves the content empty.
struct EntryFacts {
  bool directory = false;
  unsigned mode = 0;
  std::int64_t modified_nanos = 0;
  std::string content;
  friend bool operator==(const EntryFacts&, const EntryFacts&) = default;
};

// A file that cannot be opened gives the same empty string as an empty file, so a caller that must
// tell the two apart needs another check.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every entry below `root` by relative path: kind, permission bits, time, content.
std::map<std::string, EntryFacts> tree(const std::filesystem::path& root) {
  std::map<std::string, EntryFacts> facts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EntryFacts f;
    f.directory = S_ISDIR(info.st_mode);
    f.mode = info.st_mode & 07777;
    // One integer of nanoseconds keeps the comparison exact: 1'600'000'000 s and 123'456'789 ns
    // become 1'600'000'000'123'456'789, which fits in 64 signed bits.
    f.modified_nanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (!f.directory) f.content = file_text(entry.path());
    // Keys relative to the root let trees in two places compare equal. The root has no entry of
    // its own, so its mode and time are not compared.
    facts[entry.path().lexically_relative(root).string()] = f;
  }
  return facts;
}

// Sets access and modification time alike. A failed assertion leaves only this helper, so the
// failure is recorded but the calling test runs on.
void set_time(const std::filesystem::path& path, std::int64_t seconds, long nanos) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class Restore : public test::EnrolledAgentTest {
 protected:
  void back_up(const std::filesystem::path& source) const {
    AgentSettings settings;
    settings.enabled = true;
    settings.sources = {source.string()};
    ASSERT_TRUE(StateDirectory(state_).save(settings).has_value());
    const auto result = agent({"backup-all", "--state", state_.string(), "--trust", trust()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
  }
  test::ProgramResult restore(std::vector<std::string> more) const {
    std::vector<std::string> arguments = {"restore", "--data", service_dir().string(), "--target", target_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return test::run_program({test::built_program("src/testservice/vqx-testservice"), arguments, {}, {}});
  }
};

TEST_F(Restore, RebuildsAnAwkwardTreeByteForByte) {
  const auto source = dir_ / "source tree";
  const std::vector<std::string> folders = {"with space", "-leading dash", "\xC3\xA9t\xC3\xA9 \xE2\x98\x83",
                                            "with space/deeper \"quoted\"", "read only"};
  for (const auto& f : folders) std::filesystem::create_directories(source / f);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"plain.txt", "hello\n"},
      {"with space/two  spaces.bin", test::pseudo_random(3'000'000, 11)},  // several chunks
      {"-leading dash/--help", "not an option\n"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x98\x83/\xE6\x97\xA5\xE6\x9C\xAC.txt", "unicode\n"},
      {"with space/deeper \"quoted\"/it's #1.dat", test::pseudo_random(70'000, 12)},
      {"empty", ""},
      {"read only/kept", "kept\n"},
  };
  unsigned mode = 0600;
  std::int64_t second = 1'600'000'000;
  for (const auto& [name, content] : files) {
    test::write_file(source / name, content, mode);
    set_time(source / name, second, 123'456'789);
    // Modes rotate through 0600, 0755 and 0640 while times advance by a day, so neighbouring files
    // differ in both and a mix-up between them shows.
    mode = mode == 0600 ? 0755 : mode == 0755 ? 0640 : 0600;
    second += 86'400;
  }
  // Write permission goes only once "kept" is in place, since mode 0555 denies an ordinary owner
  // new entries in the folder.
  std::filesystem::permissions(source / "read only", static_cast<std::filesystem::perms>(0555));
  // Folder times come last because creating an entry changes the modification time of its folder.
  // After seven files a day apart, the first folder gets second 1'600'604'800 and the others the
  // four seconds that follow.
  for (const auto& f : folders) set_time(source / f, second++, 5);

  back_up(source);
  const auto out = dir_ / "restored";
  const auto restored = restore({"--folder", source.string(), "--to", out.string()});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_NE(restored.out.find("\"files\":7,\"directories\":5,"), std::string::npos) << restored.out;
  EXPECT_EQ(tree(out), tree(source));
  // Deleting "kept" needs write permission on its folder, so both copies get it back for the
  // cleanup. This has to follow the comparison above, which includes the modes.
  std::filesystem::permissions(source / "read only", std::filesystem::perms::owner_all);
  std::filesystem::permissions(out / "read only", std::filesystem::perms::owner_all);
}

TEST_F(Restore, NeverWritesOutsideItsFolderNorThroughLinks) {
  const auto source = dir_ / "source";
  std::filesystem::create_directories(source / "inner");
  test::write_file(source / "inner" / "file", "data");
  back_up(source);

  // A folder that is not empty is refused, and so is a link standing for the folder.
  const auto occupied = dir_ / "occupied";
  std::filesystem::create_directories(occupied);
  test::write_file(occupied / "mine", "mine");
  const auto refused = restore({"--to", occupied.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(file_text(occupied / "mine"), "mine");
  // Counting the entries shows that the refused restore left nothing beside "mine", which the
  // content check alone would miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(occupied), {}), 1);

  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The link leads to an empty folder, so the refusal cannot be put down to existing content as in
  // the case before.
  std::filesystem::create_directory_symlink(elsewhere, dir_ / "link");
  EXPECT_EQ(restore({"--to", (dir_ / "link").string()}).exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // An unknown recovery point is refused without creating anything.
  EXPECT_EQ(restore({"--commit", "cmt_unknown", "--to", (dir_ / "none").string()}).exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none"));
}

}  // namespace
}  // namespace vqx
