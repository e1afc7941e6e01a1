// Sources and spools arranged as an unlucky user or an attacker would leave
// them: unreadable entries, names the manifest cannot carry, folders nested
// deeper than the descriptor limit, and a spool that is a link elsewhere.
// Each ends with a message that names what to fix, or with a correct snapshot.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "snapshot/prepare_snapshot.h"
#include "snapshot/walk_messages.h"
#include "snapshot_fixtures.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace vqx {
namespace {

using test::TempDir;

class HostileSource : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(source_); }

  Result<PreparedSnapshotLocation> prepare() {
    return prepare_snapshot_controlled(source_, spool_, test::test_secret(), options_, false);
  }
  // The outcome as one text: "ok" or the error's text, for a child process to report.
  std::string outcome_text() {
    const auto result = prepare();
    return result.has_value() ? std::string("ok") : result.error().text();
  }

  TempDir dir_;
  std::filesystem::path source_ = dir_ / "source";
  std::filesystem::path spool_ = dir_ / "state" / "spool";
  PreparationOptions options_;
};

TEST_F(HostileSource, ExcludedEntriesNeverFailTheBackupBecauseOfTheirNames) {
  test::write_file(source_ / "kept.txt", "kept");
  test::write_file(source_ / "bad\xff.tmp", "x");
  test::write_file(source_ / "line\nbreak.tmp", "x");
  std::filesystem::create_directories(source_ / "cache\x7f");
  test::write_file(source_ / "cache\x7f" / "inner\tname", "x");
  options_.exclusions = {"*.tmp", "cache*"};
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
  const auto restored = test::restore_prepared_snapshot(prepared->directory, test::test_keys());
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored.begin()->first, "kept.txt");
}

// A persistent permission problem is not a change under the walk: retrying
// would fail the same way for ever, so the message names the entry instead.
TEST_F(HostileSource, AnUnreadableEntryIsNamedAndNotCalledAChange) {
  struct Case {
    const char* what;
    std::string entry;  // made unreadable with `mode`
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {"a file without read permission", "docs/locked.txt", 0000, access_denied_message("docs/locked.txt")},
      {"a directory without any permission", "docs/sealed", 0000, access_denied_message("docs/sealed")},
      {"a directory that can be listed but not searched", "docs/listed", 0600, access_denied_message("docs/listed")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_ / "state");
    std::filesystem::remove_all(source_);
    std::filesystem::create_directories(source_ / "docs" / "sealed");
    std::filesystem::create_directories(source_ / "docs" / "listed");
    test::write_file(source_ / "docs" / "listed" / "inside", "x");
    test::write_file(source_ / "docs" / "locked.txt", "secret");
    test::write_file(source_ / "readable.txt", "fine");
    std::filesystem::create_directories(dir_ / "state");
    test::give_to_unprivileged_user(dir_.path());
    ASSERT_EQ(::chmod((source_ / c.entry).c_str(), c.mode), 0);
    EXPECT_EQ(test::run_unprivileged([this] { return outcome_text(); }), c.expected) << c.what;
    ::chmod((source_ / c.entry).c_str(), 0700);
    EXPECT_TRUE(test::snapshot_directories(spool_).empty()) << c.what;
  }
}

TEST_F(HostileSource, NestingDeeperThanTheDescriptorLimitIsNamedTruthfully) {
  constexpr int kLevels = 80;
  std::filesystem::path deepest = source_;
  for (int i = 0; i < kLevels; ++i) deepest /= "d";
  std::filesystem::create_directories(deepest);
  test::write_file(deepest / "leaf", "x");
  test::give_to_unprivileged_user(dir_.path());
  const std::string text = test::run_unprivileged([this] {
    const struct rlimit low {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("<setrlimit failed>");
    return outcome_text();
  });
  EXPECT_TRUE(text.starts_with("VQX could not open \"d/d/d/")) << text;
  EXPECT_TRUE(text.ends_with("\": the folder is nested deeper than the open-file limit allows")) << text;
}

// Changes made while the walk is inside the tree, at the first chunk it
// stores: each must end with the retry message and leave no snapshot, never
// with a snapshot that mixes old and new data.
TEST_F(HostileSource, ChangesDuringTheWalkNeverMakeAWrongSnapshot) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const auto big = [this] { return source_ / "tree" / "big"; };
  const Case cases[] = {
      {"a file that shrinks", [&] { std::filesystem::resize_file(big(), 1'000); }},
      {"a file replaced by another", [&] {
         test::write_file(dir_ / "other", test::pseudo_random_bytes(3'000'000, 99));
         std::filesystem::rename(dir_ / "other", big());
       }},
      {"a file rewritten in place", [&] {
         std::FILE* f = std::fopen(big().c_str(), "r+b");
         std::fputs("rewritten", f);
         std::fclose(f);
       }},
      {"its directory swapped for a link", [&] {
         std::filesystem::rename(source_ / "tree", dir_ / "moved-tree");
         std::filesystem::create_directory_symlink(dir_ / "moved-tree", source_ / "tree");
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(source_);
    std::filesystem::remove_all(dir_ / "moved-tree");
    std::filesystem::remove_all(dir_ / "state");
    std::filesystem::create_directories(source_ / "tree");
    test::write_file(big(), test::pseudo_random_bytes(3'000'000, 5));
    bool changed = false;
    options_.observer = [&](const PreparationProgress& event) -> Result<void> {
      if (event.phase == kPhaseChunking && !changed) {
        changed = true;
        c.change();
      }
      return ok();
    };
    const auto result = prepare();
    ASSERT_TRUE(result.has_error()) << c.what;
    EXPECT_EQ(result.error().text(), kSourceChanged) << c.what;
    EXPECT_TRUE(test::snapshot_directories(spool_).empty()) << c.what;
  }
}

TEST_F(HostileSource, TheLongestNamesAndDeepNestingAreKeptExactly) {
  const std::string longest(255, 'n');
  std::filesystem::path deep = source_;
  for (int i = 0; i < 12; ++i) deep /= std::string(200, static_cast<char>('a' + i));  // 2,412 bytes of path
  std::filesystem::create_directories(deep);
  test::write_file(deep / "leaf", "deep");
  test::write_file(source_ / longest, "long");
  test::write_file(source_ / ("caf\xC3\xA9 " + std::string(249, 'x')), "255 bytes of UTF-8");
  const auto prepared = prepare();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_EQ(test::restore_prepared_snapshot(prepared->directory, test::test_keys()), test::list_source_tree(source_));
}

TEST_F(HostileSource, ASpoolThatIsALinkIsRefusedAndItsTargetLeftAlone) {
  test::write_file(source_ / "file", "content");
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  std::filesystem::create_directories(spool_.parent_path());
  std::filesystem::create_directory_symlink(elsewhere, spool_);

  const auto result = prepare();
  ASSERT_TRUE(result.has_error());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().display(), "VQX could not access the requested local data");
  struct stat status {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
}  // namespace vqx
