/*
 * Runs the private-file reader, the atomic document save and the private-directory functions
 * against real files, links and modes. Each test works in a TempDir of its own, so the tests share
 * nothing but the message constants and can run in any order. A case first lays out the files,
 * then makes the call, then checks both the returned value or error and what is left on disk. The
 * temporary-name cases also depend on the process id, because they must place an obstacle exactly
 * where the save will write.
 */
#include "os/private_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// The two texts differ so that a refusal shows which check made it.
constexpr PrivateFileMessages kMessages{.unsafe = "unsafe", .too_large = "too large"};

TEST(ReadPrivateFile, ReadsOnlyPrivateRegularFilesWithinTheLimit) {
  TempDir dir;
  // Five bytes against a limit of 5 show that the limit is inclusive; "big" below is one byte over
  // it.
  test::write_file(dir / "ok", "12345", 0600);
  test::write_file(dir / "readonly", "12345", 0400);
  // Group read is the only extra permission here, and it is enough for a refusal.
  test::write_file(dir / "shared", "12345", 0640);
  test::write_file(dir / "big", "123456", 0600);
  // The link points at the file that is accepted under its own name, so its refusal can only come
  // from being a link.
  EXPECT_EQ(::symlink((dir / "ok").c_str(), (dir / "link").c_str()), 0);

  EXPECT_EQ(read_private_file(dir / "ok", 5, kMessages).value(), "12345");
  EXPECT_EQ(read_private_file(dir / "readonly", 5, kMessages).value(), "12345");
  EXPECT_EQ(read_private_file(dir / "shared", 5, kMessages).error().text(), "unsafe");
  EXPECT_EQ(read_private_file(dir / "link", 5, kMessages).error().text(), "unsafe");
  EXPECT_EQ(read_private_file(dir.path(), 5, kMessages).error().text(), "unsafe");
  EXPECT_EQ(read_private_file(dir / "big", 5, kMessages).error().text(), "too large");
  EXPECT_EQ(read_private_file(dir / "missing", 5, kMessages).error().kind(), ErrorKind::Io);
}

TEST(SaveDocumentAtomic, WritesPrivatelyAndReplacesWholeFiles) {
  TempDir dir;
  // Neither folder level exists yet, so the save has to make the parents too.
  const auto target = dir / "nested" / "deeper" / "doc.json";
  ASSERT_TRUE(save_document_atomic(target, "{}", {.stem = "doc", .invalid_path_message = "bad"}).has_value());
  // The save adds a final newline: two bytes go in, three are on disk.
  EXPECT_EQ(test::read_file(target), "{}\n");
  EXPECT_EQ(test::file_mode(target), 0600u);
  EXPECT_EQ(test::file_mode(target.parent_path()), 0700u);

  // The second save meets an existing target and must replace its whole content, not append to it.
  ASSERT_TRUE(save_document_atomic(target, "{\"a\":1}", {.stem = "doc", .invalid_path_message = "bad"}).has_value());
  EXPECT_EQ(test::read_file(target), "{\"a\":1}\n");
  // Only the target remains: no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST(SaveDocumentAtomic, ALeftoverTemporaryBlocksOnlyWhenNotRemovedFirst) {
  TempDir dir;
  const auto target = dir / "doc.json";
  // This must equal the name the save builds from its stem and process id: stem "doc" in process
  // 4321 gives ".doc-4321.tmp". It works because the save runs in the test's own process.
  const auto temporary = dir / (".doc-" + std::to_string(::getpid()) + ".tmp");
  test::write_file(temporary, "partial");

  // The removal option is left at its default, so the leftover makes the save fail before a target
  // appears.
  const auto blocked = save_document_atomic(target, "{}", {.stem = "doc", .invalid_path_message = "bad"});
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(target));

  // The option is the only change from the blocked call.
  const auto saved = save_document_atomic(
      target, "{}", {.stem = "doc", .invalid_path_message = "bad", .remove_stale_temporary = true});
  EXPECT_TRUE(saved.has_value());
  EXPECT_EQ(test::read_file(target), "{}\n");
}

// A folder at the document's name or at its temporary name would fail every
// later save; an empty one goes, one with entries is kept and named.
TEST(SaveDocumentAtomic, AnEmptyFolderInTheWayIsRemovedAndOneWithEntriesKept) {
  TempDir dir;
  const auto target = dir / "doc.json";
  const auto temporary = dir / (".doc-" + std::to_string(::getpid()) + ".tmp");
  const AtomicSaveOptions options{.stem = "doc", .invalid_path_message = "bad", .remove_stale_temporary = true};
  // Both names are taken by empty folders, so one save has to clear the two of them.
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(temporary);
  ASSERT_TRUE(save_document_atomic(target, "{}", options).has_value());
  EXPECT_EQ(test::read_file(target), "{}\n");
  // The one entry left is the document, so the folder at the temporary name is gone as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The saved file has to go first, since a directory cannot be created over a regular file.
  std::filesystem::remove(target);
  std::filesystem::create_directories(target);
  test::write_file(target / "kept", "someone's");
  const auto refused = save_document_atomic(target, "{}", options);
  EXPECT_EQ(refused.error().display(), "VQX Agent cannot save " + target.string() +
                                           " because a folder with contents has that name; move or remove that folder");
  EXPECT_EQ(test::read_file(target / "kept"), "someone's");
  // The count is not recursive: it sees the kept folder alone, which shows that the refused save
  // left no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SaveDocumentAtomic, APathWithoutParentIsInvalid) {
  // A bare file name has an empty parent path, and the caller's own message becomes the displayed
  // error.
  const auto result = save_document_atomic("doc.json", "{}", {.stem = "doc", .invalid_path_message = "no parent"});
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(result.error().display(), "no parent");
}

// The two functions differ in what they accept. create_private_directory makes missing parents and
// takes over an existing folder, tightening 0755 to 0700; make_private_directory makes one level
// and fails when the name is taken, so success means this caller created it.
TEST(PrivateDirectory, AStateFolderIsMadeOrReusedAndAClaimMustBeNew) {
  TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  // The mode is set explicitly because the one given at creation depends on the umask.
  std::filesystem::permissions(dir / "shared", std::filesystem::perms(0755));
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::permissions(dir / "elsewhere", std::filesystem::perms(0755));
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);

  ASSERT_TRUE(create_private_directory(dir / "a" / "b").has_value());
  ASSERT_TRUE(create_private_directory(dir / "shared").has_value());
  EXPECT_EQ(test::file_mode(dir / "a" / "b"), 0700u);
  EXPECT_EQ(test::file_mode(dir / "shared"), 0700u);

  ASSERT_TRUE(make_private_directory(dir / "claim").has_value());
  EXPECT_EQ(test::file_mode(dir / "claim"), 0700u);
  EXPECT_EQ(make_private_directory(dir / "claim").error().os_error(), EEXIST);
  // The parent "x" is missing and is not made on the way.
  EXPECT_EQ(make_private_directory(dir / "x" / "y").error().os_error(), ENOENT);

  // A link is never followed to change its target's mode.
  EXPECT_EQ(create_private_directory(dir / "link").error().kind(), ErrorKind::Io);
  // The link's own name counts as taken, even though it leads to a directory.
  EXPECT_EQ(make_private_directory(dir / "link").error().os_error(), EEXIST);
  EXPECT_EQ(test::file_mode(dir / "elsewhere"), 0755u);
}

}  // namespace
}  // namespace vqx
