// What a killed or hostile past leaves in the state directory: temporaries of
// saves that never reached their rename, links where our folders should be,
// and a descriptor limit too low for deep folders.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "os/open_file_limit.h"
#include "os/private_file.h"
#include "os/stale_temporaries.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// Sets access and modification time to the given number of seconds before now. lutimes changes a
// link itself and not its target, which the aged link below relies on.
void age(const std::filesystem::path& path, std::int64_t seconds) {
  const std::int64_t then = static_cast<std::int64_t>(::time(nullptr)) - seconds;
  const struct timeval times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::lutimes(path.c_str(), times), 0);
}

TEST(SaveTemporaryName, MatchesOnlyOurOwnPattern) {
  // Accepted names are a dot, a lower-case stem that may contain hyphens, a hyphen, digits and
  // ".tmp".
  for (const char* name : {".settings-123.tmp", ".status-1.tmp", ".backup-progress-99999.tmp"}) {
    EXPECT_TRUE(is_save_temporary_name(name)) << name;
  }
  // These names miss the pattern in different ways, among them no leading dot, no digits, a letter
  // among the digits, an empty stem, a capital and a further suffix.
  for (const char* name : {"settings-123.tmp", ".settings-.tmp", ".settings-12a.tmp", ".-12.tmp", ".Settings-1.tmp",
                           ".settings-1.tmp.bak", ".settings1.tmp", "status.json", ".tmp"}) {
    EXPECT_FALSE(is_save_temporary_name(name)) << name;
  }
}

TEST(RemoveStaleTemporaries, RemovesOnlyOldLeftoversThatAreRegularFiles) {
  TempDir dir;
  test::write_file(dir / ".settings-41.tmp", "old");
  age(dir / ".settings-41.tmp", kStaleTemporarySeconds + 60);
  test::write_file(dir / ".status-42.tmp", "being written by a live save");
  age(dir / ".status-42.tmp", 10);
  test::write_file(dir / "precious.json", "{}");
  // A day old, so its name is what has to save it.
  age(dir / "precious.json", 86'400);
  test::write_file(dir / "outside", "x");
  EXPECT_EQ(::symlink((dir / "outside").c_str(), (dir / ".status-43.tmp").c_str()), 0);
  // Both name and age match here, so being a link is the one thing that keeps it.
  age(dir / ".status-43.tmp", kStaleTemporarySeconds + 60);

  remove_stale_temporaries(dir.path(), static_cast<std::int64_t>(::time(nullptr)));
  EXPECT_FALSE(std::filesystem::exists(dir / ".settings-41.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".status-42.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "precious.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".status-43.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside"));
}

TEST(SaveDocumentAtomic, SweepsStaleTemporariesOfKilledSaves) {
  TempDir dir;
  for (const char* name : {".settings-7.tmp", ".status-8.tmp"}) {
    test::write_file(dir / name, "partial");
    // One second past the limit is enough. The stems differ from "doc", so a save sweeps leftovers
    // of other documents in its folder too.
    age(dir / name, kStaleTemporarySeconds + 1);
  }
  ASSERT_TRUE(save_document_atomic(dir / "doc.json", "{}", {.stem = "doc", .invalid_path_message = "bad"}).has_value());
  // The one entry left is doc.json: the leftovers are gone and the save's own temporary is not
  // left behind either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CreatePrivateDirectory, RefusesALinkInsteadOfChangingItsTarget) {
  TempDir dir;
  std::filesystem::create_directories(dir / "elsewhere");
  // Set explicitly because the umask affects new directories; a mode change made through the link
  // would then show as something other than 0755.
  ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "state");

  const auto created = create_private_directory(dir / "state");
  ASSERT_TRUE(created.has_error());
  EXPECT_EQ(created.error().kind(), ErrorKind::Io);
  EXPECT_EQ(test::file_mode(dir / "elsewhere"), 0755u);
  // Saving a document below the link is refused the same way.
  EXPECT_TRUE(save_document_atomic(dir / "state" / "doc.json", "{}", {.stem = "doc", .invalid_path_message = "bad"})
                  .has_error());
  // Nothing was written through the link, not even a temporary.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST(OpenFileLimit, IsRaisedToTheHardLimit) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The soft limit must start below the hard one, or raising it would show no change.
  if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard descriptor limit is too low to lower the soft one";
  struct rlimit low = saved;
  // Only the soft limit is lowered, because an unprivileged process cannot raise its hard limit
  // again.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  raise_open_file_limit();
  EXPECT_EQ(open_file_soft_limit(), static_cast<std::uint64_t>(saved.rlim_max));
  // The limit applies to the whole process, so it is restored for the tests that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace vqx
