/*
 * Checks the file calls against the real file system in a temporary directory: what a failure
 * carries, when a final link is followed, and what directory removal and mode changes accept. The
 * first two tests are tables whose rows pair a call or path with its expected outcome, run by one
 * loop. Failures are told apart by errno and context, because the displayed sentence is the same
 * for all of them.
 */
#include "os/file_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "os/private_file.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// Together with the template below, this reduces results of different value types to an
// AgentError, so one table can hold all the calls. The result passed in must be a failure.
AgentError failure_of(const Result<void>& result) { return result.error(); }
template <typename T>
AgentError failure_of(const Result<T>& result) {
  return result.error();
}

TEST(FileLayer, AFailedCallNamesTheCallAndPathButShowsOnlyTheFixedSentence) {
  TempDir dir;
  const auto missing = dir / "missing";
  const auto other = dir / "other";
  // Handed to open_verified, but the missing path already fails at lstat, so the expected error is
  // the Io one and not this.
  const AgentError refused = AgentError::invalid_input("refused");
  struct Case {
    std::string expected_context;
    std::function<AgentError()> fail;
  };
  // The create and mkdir rows use a path below the missing folder, since with the missing path
  // itself they would succeed. The unlink row is given an existing directory, which unlink
  // refuses.
  const std::vector<Case> cases = {
      {"lstat " + missing.string(), [&] { return failure_of(open_verified(missing, {}, refused)); }},
      {"open " + missing.string(), [&] { return failure_of(open_for_reading(missing, FinalLink::Follow)); }},
      {"open " + missing.string(), [&] { return failure_of(read_file_prefix(missing, 4)); }},
      {"create " + (missing / "x").string(), [&] { return failure_of(create_exclusive(missing / "x", 0600)); }},
      {"stat " + missing.string(), [&] { return failure_of(status_following_links(missing)); }},
      {"unlink " + dir.path().string(), [&] { return failure_of(remove_if_present(dir.path())); }},
      {"rmdir " + missing.string(), [&] { return failure_of(remove_empty_directory(missing)); }},
      {"chmod " + missing.string(), [&] { return failure_of(set_mode(missing, 0600)); }},
      {"rename " + missing.string() + " -> " + other.string(), [&] { return failure_of(rename_file(missing, other)); }},
      {"open " + missing.string(), [&] { return failure_of(flush_directory(missing)); }},
      {"mkdir " + (missing / "x").string(), [&] { return failure_of(make_private_directory(missing / "x")); }},
  };
  for (const Case& c : cases) {
    const AgentError error = c.fail();
    EXPECT_EQ(error.kind(), ErrorKind::Io) << c.expected_context;
    // Only a nonzero errno is asked for, as the value varies by row and system: unlink on a
    // directory gives EISDIR on Linux and EPERM elsewhere.
    EXPECT_NE(error.os_error(), 0) << c.expected_context;
    EXPECT_EQ(error.context(), c.expected_context);
    EXPECT_EQ(error.display(), kIoDisplay) << c.expected_context;
  }
}

TEST(FileLayer, OpensForReadingThroughALinkOnlyWhenAskedTo) {
  TempDir dir;
  test::write_file(dir / "file", "bytes");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  // A plain read-only open of a FIFO waits for a writer. None exists here, so the fifo row would
  // hang if the open could block.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    FinalLink final_link;
    int os_error;  // 0: opens
  };
  for (const Case& c : {Case{"file", FinalLink::Refuse, 0}, Case{"link", FinalLink::Follow, 0},
                        Case{"link", FinalLink::Refuse, ELOOP}, Case{"fifo", FinalLink::Refuse, 0},
                        Case{"missing", FinalLink::Follow, ENOENT}}) {
    auto opened = open_for_reading(dir / c.name, c.final_link);
    if (c.os_error == 0) {
      ASSERT_TRUE(opened.has_value()) << c.name;
      // The FIFO has no writer and no content, so for it opening is the whole check.
      if (std::string(c.name) != "fifo") {
        EXPECT_EQ(read_at_most(opened->get(), 16).value(), "bytes");
      }
    } else {
      EXPECT_EQ(opened.error().os_error(), c.os_error) << c.name;
    }
  }
  // Describes the target; a status of the link itself would not be a regular file.
  EXPECT_TRUE(S_ISREG(status_following_links(dir / "link")->st_mode));
}

TEST(FileLayer, RemovesOnlyEmptyDirectoriesAndSetsModesOnWhatAPathNames) {
  TempDir dir;
  std::filesystem::create_directories(dir / "full" / "inner");
  std::filesystem::create_directory(dir / "empty");
  test::write_file(dir / "file", "x", 0600);

  // A folder holding just an empty folder still counts as full: removal does not descend.
  EXPECT_EQ(remove_empty_directory(dir / "full").error().os_error(), ENOTEMPTY);
  EXPECT_EQ(remove_empty_directory(dir / "file").error().os_error(), ENOTDIR);
  EXPECT_TRUE(remove_empty_directory(dir / "empty").has_value());
  EXPECT_TRUE(path_absent(dir / "empty"));

  ASSERT_TRUE(set_mode(dir / "file", 0644).has_value());
  EXPECT_EQ(test::file_mode(dir / "file"), 0644u);
}

}  // namespace
}  // namespace vqx
