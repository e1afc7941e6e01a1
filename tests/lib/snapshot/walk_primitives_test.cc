/*
 * Tests the small pieces a directory walk is built from, in two groups. The first works on text
 * alone: matching exclusion patterns, joining and comparing relative paths, and turning paths and
 * errno values into messages. The second runs on real files in a temporary directory: names are
 * listed from a directory descriptor, an entry's identity is taken without following links, the
 * entry is opened, and the opened descriptor's status is compared with that identity. This order
 * lets a walk notice an entry replaced between the look and the open. The tests share no state.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/at_entry_identity.h"
#include "snapshot/directory_names.h"
#include "snapshot/exclusion.h"
#include "snapshot/relative_path.h"
#include "snapshot/walk_messages.h"
#include "support/error_printing.h"
#include "support/temp_dir.h"

namespace vqx {
namespace {

using test::TempDir;

// A pattern without a star must equal the name, including its case. Otherwise the text before the
// first star must begin the name and the text after it must end it: "a*b*c" splits into "a" and
// "b*c", so "axb*c" matches and "abc" does not. For "a*a" and the name "a", the single byte serves
// as both prefix and suffix.
TEST(ExclusionMatches, MatchesNamesByPrefixAndSuffixAroundTheFirstStar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"node_modules", "node_modules", true},
      {"node_modules", "node_modules2", false},
      {"node_modules", "Node_modules", false},
      {"*.tmp", "a.tmp", true},
      {"*.tmp", ".tmp", true},
      {"*.tmp", "a.tmp.txt", false},
      {"cache*", "cache", true},
      {"cache*", "cache-2", true},
      {"cache*", "my-cache", false},
      {"a*a", "a", true},  // prefix and suffix may overlap inside a short name
      {"a*a", "aba", true},
      {"a*a", "ab", false},
      {"a*b*c", "a*b*c", true},  // later stars are ordinary characters of the suffix
      {"a*b*c", "axb*c", true},
      {"a*b*c", "abc", false},
      {"*", "anything", true},
      {"*", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exclusion_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(RelativeChild, JoinsNamesBelowTheParent) {
  // An empty parent stands for the root of the tree and adds no leading slash.
  EXPECT_EQ(relative_child("", "a.txt").value().text, "a.txt");
  EXPECT_EQ(relative_child("a/b c", ".hidden").value().text, "a/b c/.hidden");
  EXPECT_EQ(relative_child("a", "b").value().path, std::filesystem::path("a/b"));
}

// Three groups of refusals: names that would leave or blur the tree, names with bytes the message
// has to show escaped, and paths out of bounds. In the second group the message carries the joined
// path, such as dir/back\slash, not the bare name. The length counts the separator: 4,092 + 1 + 4
// = 4,097 bytes is one too many. The NUL case passes its length of 8 because a plain C string
// would end after "nul".
TEST(RelativeChild, RefusesWhatTheManifestCannotCarry) {
  struct Case {
    std::string parent;
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"", ".", std::string(kUnsafeRelativePath)},
      {"a", "..", std::string(kUnsafeRelativePath)},
      {"", "", std::string(kUnsafeRelativePath)},
      {"", "/etc", std::string(kUnsafeRelativePath)},
      {"a", "b/", std::string(kUnsafeRelativePath)},
      {"", "caf\xC3", unrepresentable_name_message("caf\xC3")},
      {"", "\xff", unrepresentable_name_message("\xff")},
      {"dir", "back\\slash", unrepresentable_name_message("dir/back\\slash")},
      {"dir", "new\nline", unrepresentable_name_message("dir/new\nline")},
      {"", "tab\t", unrepresentable_name_message("tab\t")},
      {"", "del\x7f", unrepresentable_name_message("del\x7f")},
      {"", "bell\x07", unrepresentable_name_message("bell\x07")},
      {std::string(4092, 'd'), "name", std::string(kPathOutOfBounds)},
      {"", std::string("nul\0byte", 8), std::string(kPathOutOfBounds)},
  };
  for (const Case& c : cases) {
    const auto result = relative_child(c.parent, c.name);
    ASSERT_TRUE(result.has_error()) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(result.error().text(), c.message) << c.name;
  }
  // Exactly 4,096 bytes is still within bounds.
  EXPECT_TRUE(relative_child(std::string(4091, 'd'), "name").has_value());
}

// Escaped bytes appear as \x and two lower-case hex digits. The double quote and the backslash are
// escaped too, so the closing quote and the escapes themselves cannot be mistaken for part of the
// path.
TEST(DisplayedSourcePath, EscapesWhatCouldBreakALineOrTheStatusDocument) {
  const std::pair<std::string, std::string> cases[] = {
      {"docs/report.pdf", "\"docs/report.pdf\""},
      {"caf\xC3\xA9/\xF0\x9F\x93\x81", "\"caf\xC3\xA9/\xF0\x9F\x93\x81\""},  // valid UTF-8 stays as it is
      {"a\nb\tc\x7f", "\"a\\x0ab\\x09c\\x7f\""},
      {"bad\xff\xC3", "\"bad\\xff\\xc3\""},  // a lone byte and a cut-off sequence
      {"say \"hi\"\\", "\"say \\x22hi\\x22\\x5c\""},
      {"", "\"\""},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(displayed_source_path(path), shown) << path;
  EXPECT_EQ(unrepresentable_name_message("a\nb"),
            "VQX source contains a file name that cannot be represented safely: \"a\\x0ab\"");
  EXPECT_EQ(access_denied_message("private/tax.pdf"),
            "VQX is not allowed to read \"private/tax.pdf\" in this folder; give VQX access to it or exclude it "
            "from the backup");
}

// EACCES and EPERM become the access message and EMFILE the nesting message; other errors come
// back unchanged, so a cancellation stays a cancellation. The open variant also turns ELOOP, which
// open gives for a symbolic link it may not follow, into the message that the source changed.
TEST(ExplainEntryFailure, NamesPermissionAndDescriptorExhaustionOnly) {
  EXPECT_EQ(explain_entry_failure(AgentError::io(EACCES, {}), "a").text(), access_denied_message("a"));
  EXPECT_EQ(explain_entry_failure(AgentError::io(EPERM, {}), "a").text(), access_denied_message("a"));
  EXPECT_EQ(explain_entry_failure(AgentError::io(EMFILE, {}), "a/b").text(), nesting_too_deep_message("a/b"));
  EXPECT_EQ(explain_entry_failure(AgentError::io(EIO, {}), "a"), AgentError::io(EIO, {}));
  EXPECT_EQ(explain_entry_failure(AgentError::cancelled(), "a"), AgentError::cancelled());
  EXPECT_EQ(explain_open_failure(AgentError::io(ELOOP, {}), "a").text(), kSourceChanged);
  EXPECT_EQ(explain_open_failure(AgentError::io(EACCES, {}), "a").text(), access_denied_message("a"));
}

// A path counts as within itself. "state/spool2" begins with the text "state/spool" but is a
// sibling, which a plain prefix comparison would get wrong.
TEST(RelativePathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(relative_path_within("state/spool", "state/spool"));
  EXPECT_TRUE(relative_path_within("state/spool/x", "state/spool"));
  EXPECT_FALSE(relative_path_within("state/spool2", "state/spool"));
  EXPECT_FALSE(relative_path_within("state", "state/spool"));
}

TEST(ReadDirectoryNames, ListsNamesInUnsignedByteOrderWithoutDotEntries) {
  TempDir dir;
  for (const char* name : {"b", "a", "B", "\xC3\xA9", "a b", ".hidden", "aa"}) test::write_file(dir / name, "");
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const auto names = read_directory_names(fd.get());
  ASSERT_TRUE(names.has_value());
  // The order is by byte value: '.' is 0x2E, 'B' 0x42, 'a' 0x61, and the space in "a b" sorts
  // before the second 'a' of "aa". The last name starts with 0xC3, which as a signed char would be
  // negative and come first.
  const std::vector<std::string> expected = {".hidden", "B", "a", "a b", "aa", "b", "\xC3\xA9"};
  EXPECT_EQ(names.value(), expected);
  // The caller's descriptor is untouched and can be listed again.
  EXPECT_EQ(read_directory_names(fd.get()).value(), expected);
}

TEST(EntryIdentityAt, ReportsKindsWithoutFollowingLinks) {
  TempDir dir;
  test::write_file(dir / "file", "12345");
  std::filesystem::create_directory(dir / "dir");
  // The link points to a directory, so following it would report Directory instead of
  // SymbolicLink.
  std::filesystem::create_symlink(dir / "dir", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));

  const auto file = entry_identity_at(fd.get(), "file").value();
  EXPECT_EQ(file.kind, EntryKind::RegularFile);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(entry_identity_at(fd.get(), "dir").value().kind, EntryKind::Directory);
  EXPECT_EQ(entry_identity_at(fd.get(), "link").value().kind, EntryKind::SymbolicLink);
  EXPECT_EQ(entry_identity_at(fd.get(), "fifo").value().kind, EntryKind::Other);

  const auto missing = entry_identity_at(fd.get(), "missing");
  ASSERT_TRUE(missing.has_error());
  EXPECT_TRUE(entry_is_missing(missing.error()));
  // Only an error that says the name is absent counts as missing; a denied one must not be taken
  // for a deleted entry.
  EXPECT_FALSE(entry_is_missing(AgentError::io(EACCES, {})));
  EXPECT_FALSE(entry_is_missing(AgentError::invalid_input("x")));
}

TEST(OpenEntryAt, NeverFollowsLinksAndDoesNotBlockOnFifos) {
  TempDir dir;
  std::filesystem::create_directory(dir / "dir");
  std::filesystem::create_symlink(dir / "dir", dir / "dir-link");
  test::write_file(dir / "file", "x");
  std::filesystem::create_symlink(dir / "file", dir / "file-link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));

  // The last argument asks for a directory: with true, a regular file and a link to a directory
  // are both refused.
  EXPECT_TRUE(open_entry_at(fd.get(), "dir", true).has_value());
  EXPECT_TRUE(open_entry_at(fd.get(), "dir-link", true).has_error());
  EXPECT_TRUE(open_entry_at(fd.get(), "file", true).has_error());  // not a directory
  EXPECT_TRUE(open_entry_at(fd.get(), "file-link", false).has_error());
  // A FIFO without a writer opens at once (non-blocking); the identity check then refuses it.
  const auto fifo = open_entry_at(fd.get(), "fifo", false);
  ASSERT_TRUE(fifo.has_value());
  // The identity of a regular file set against an opened FIFO plays the case of an entry swapped
  // after it was looked at.
  const AtEntryIdentity file = entry_identity_at(fd.get(), "file").value();
  EXPECT_FALSE(file.matches_opened(descriptor_status(fifo->get()).value()));
}

// Both files hold the same single byte, so content and size cannot tell them apart. The copy with
// a changed kind still names the same file, which shows that the kind is compared as well.
TEST(AtEntryIdentity, MatchesOnlyTheSameObjectOfTheSameKind) {
  TempDir dir;
  test::write_file(dir / "a", "1");
  test::write_file(dir / "b", "1");
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const AtEntryIdentity a = entry_identity_at(fd.get(), "a").value();
  const UniqueFd opened_a = open_entry_at(fd.get(), "a", false).value();
  const UniqueFd opened_b = open_entry_at(fd.get(), "b", false).value();
  EXPECT_TRUE(a.matches_opened(descriptor_status(opened_a.get()).value()));
  EXPECT_FALSE(a.matches_opened(descriptor_status(opened_b.get()).value()));
  AtEntryIdentity as_directory = a;
  as_directory.kind = EntryKind::Directory;
  EXPECT_FALSE(as_directory.matches_opened(descriptor_status(opened_a.get()).value()));
}

TEST(SameOpenFile, NoticesAnyChangeOfSizeTimeOrIdentity) {
  TempDir dir;
  test::write_file(dir / "f", "content");
  UniqueFd fd(::open((dir / "f").c_str(), O_RDWR));
  const struct stat before = descriptor_status(fd.get()).value();
  EXPECT_TRUE(same_open_file(before, descriptor_status(fd.get()).value()));

  // Each copy starts again from before and differs in one field, so each comparison depends on
  // that field alone.
  struct stat other = before;
  other.st_ino += 1;
  EXPECT_FALSE(same_open_file(before, other));
  other = before;
  other.st_mtim.tv_nsec += 1;
  EXPECT_FALSE(same_open_file(before, other));
  other = before;
  other.st_ctim.tv_sec += 1;
  EXPECT_FALSE(same_open_file(before, other));

  // Writing starts at offset 0 and replaces the first four of the seven bytes, so the difference
  // has to come from the times.
  ASSERT_EQ(::write(fd.get(), "more", 4), 4);  // size, modification and change time move
  EXPECT_FALSE(same_open_file(before, descriptor_status(fd.get()).value()));

  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const struct stat directory_status = descriptor_status(directory.get()).value();
  EXPECT_FALSE(same_open_file(directory_status, directory_status));  // only regular files qualify
}

// The result is seconds times 1,000,000,000 plus nanoseconds. The limit is 9,223,372,036 s and
// 854,775,807 ns, which is 2^63 - 1; one nanosecond more gives 0. A result of 0 can therefore also
// mean the epoch itself.
TEST(ModifiedUnixNanos, CountsNanosecondsSince1970AndZeroOutsideTheRange) {
  struct stat status {};
  status.st_mtim = {.tv_sec = 1'700'000'000, .tv_nsec = 123'456'789};
  EXPECT_EQ(modified_unix_nanos(status), 1'700'000'000'123'456'789ull);
  status.st_mtim = {.tv_sec = 0, .tv_nsec = 0};
  EXPECT_EQ(modified_unix_nanos(status), 0u);
  status.st_mtim = {.tv_sec = -1, .tv_nsec = 500};
  EXPECT_EQ(modified_unix_nanos(status), 0u);  // before 1970
  status.st_mtim = {.tv_sec = 9'223'372'036, .tv_nsec = 854'775'807};
  EXPECT_EQ(modified_unix_nanos(status), 9'223'372'036'854'775'807ull);  // the largest signed count
  status.st_mtim = {.tv_sec = 9'223'372'036, .tv_nsec = 854'775'808};
  EXPECT_EQ(modified_unix_nanos(status), 0u);
}

}  // namespace
}  // namespace vqx
