/*
 * Checks the rules for a single manifest entry: its path, its chunk lengths and its mode. Valid
 * and invalid entries go through the factories file and directory, which refuse bad input. Entries
 * changed after creation go through validate, since their fields can be written directly.
 */
#include "remote_objects/manifest_entry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vqx {
namespace {

// Accepts lengths that the format forbids, because the check belongs to the entry that takes the
// chunk. The tag fills the whole id.
ManifestChunk chunk(std::uint32_t length, std::uint8_t tag = 1) {
  ManifestChunk c;
  c.content_id.bytes.fill(tag);
  c.plaintext_length = length;
  return c;
}

TEST(ManifestEntry, PathRules) {
  // The limit of 4096 counts bytes and is inclusive.
  const std::string long_ok(4096, 'a');
  const std::string too_long(4097, 'a');
  // Dots are refused only as the whole components "." and "..", so "..." is an ordinary name. The
  // case with an embedded zero passes its length of 3, because the constructor would otherwise
  // stop at the zero and test plain "a".
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      {"a/b c/.hidden", true},
      {"file", true},
      {"na\xc3\xafve/\"quoted\"", true},
      {"...", true},
      {long_ok, true},
      {"", false},
      {too_long, false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"./a", false},
      {"a/./b", false},
      {"a/..", false},
      {"..", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"bad\xff utf8", false},
  };
  for (const auto& c : cases) {
    // The predicate and the factory are checked side by side, so that they cannot drift apart.
    EXPECT_EQ(valid_manifest_path(c.path), c.valid) << c.path;
    EXPECT_EQ(ManifestEntry::directory(c.path, 0, std::nullopt).has_value(), c.valid) << c.path;
  }
}

TEST(ManifestEntry, OnlyTheLastChunkMayBeShorterThanTheMinimum) {
  // 262,144 + 37,856 = 300,000, with the short chunk last. The refused entry adds up to 300,000
  // too, so its fault is the 100,000-byte chunk in first place. A file's sole chunk is also its
  // last, so 5 bytes are enough.
  EXPECT_TRUE(ManifestEntry::file("f", 300'000, 0, 0644, {chunk(262'144), chunk(37'856)}).has_value());
  const auto refused = ManifestEntry::file("f", 300'000, 0, 0644, {chunk(100'000), chunk(200'000)});
  ASSERT_TRUE(refused.has_error());
  EXPECT_EQ(refused.error(), AgentError::object(ObjectError::InvalidManifest));
  EXPECT_TRUE(ManifestEntry::file("f", 5, 0, std::nullopt, {chunk(5)}).has_value());
}

TEST(ManifestEntry, ChunkLengthsMustAddUpWithinLimits) {
  // Several invalid cases have a correct sum, so they test another rule: a zero-length chunk adds
  // up to an empty file and is still refused, and so is a single chunk of 4,194,305 bytes in a
  // file of that size.
  const struct {
    const char* name;
    std::uint64_t length;
    std::vector<ManifestChunk> chunks;
    bool valid;
  } cases[] = {
      {"empty file", 0, {}, true},
      {"empty file with a chunk", 0, {chunk(1)}, false},
      {"file without chunks", 10, {}, false},
      {"lengths short of the size", 11, {chunk(10)}, false},
      {"zero-length chunk", 0, {chunk(0)}, false},
      {"largest chunk", 4'194'304, {chunk(4'194'304)}, true},
      {"chunk over 4 MiB", 4'194'305, {chunk(4'194'305)}, false},
      {"several maximum chunks", 3 * 4'194'304ull + 7, {chunk(4'194'304), chunk(4'194'304), chunk(4'194'304), chunk(7)}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ManifestEntry::file("f", c.length, 0, std::nullopt, c.chunks).has_value(), c.valid) << c.name;
  }
}

TEST(ManifestEntry, DirectoriesHaveNoLengthAndNoChunks) {
  EXPECT_TRUE(ManifestEntry::directory("d", 12, 0755).has_value());
  // Starts from a valid directory and edits a field, because this state cannot be had from the
  // factory, which takes neither chunks nor a length.
  ManifestEntry with_chunk = ManifestEntry::directory("d", 12, 0755).value();
  with_chunk.chunks.push_back(chunk(1));
  EXPECT_TRUE(with_chunk.validate().has_error());
  ManifestEntry with_length = ManifestEntry::directory("d", 12, 0755).value();
  with_length.plaintext_length = 1;
  EXPECT_TRUE(with_length.validate().has_error());
}

TEST(ManifestEntry, ModeIsAtMost07777) {
  // 07777 is the nine permission bits with set-user-ID, set-group-ID and sticky; 010000 is the
  // next bit up. A missing mode is valid.
  EXPECT_TRUE(ManifestEntry::directory("d", 0, 07777).has_value());
  EXPECT_TRUE(ManifestEntry::directory("d", 0, 010000).has_error());
  EXPECT_TRUE(ManifestEntry::directory("d", 0, std::nullopt).has_value());
}

}  // namespace
}  // namespace vqx
