/*
 * Checks the keyed identifiers that name stored content, and their hex text form. Known answers
 * from the vectors file are compared with both the one-shot function and the stream, so the two
 * must agree with each other as well as with the file. Further tests show that an id depends on
 * the label and the repository keys, not just on the bytes, and that verification and parsing
 * refuse near misses.
 */
#include "remote_objects/content_id.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "format_vectors.h"

namespace vqx {
namespace {

using test::Bytes;

// A name that is neither "chunk" nor "manifest" counts as the index label, so a misspelt label in
// the vectors appears as an id mismatch.
ContentIdLabel label_named(const std::string& name) {
  if (name == "chunk") return ContentIdLabel::Chunk;
  if (name == "manifest") return ContentIdLabel::Manifest;
  return ContentIdLabel::ManifestIndex;
}

Bytes input_named(const std::string& name) {
  if (name == "abc") return test::bytes_of("abc");
  if (name == "pattern5000") {
    Bytes pattern(5000);
    // The bytes run from 0 to 250 and start again. As 251 is prime, the repeats do not line up
    // with power-of-two block sizes, so a misplaced block changes the input.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i % 251);
    return pattern;
  }
  // "empty" has no branch of its own and ends here, as would an unknown name.
  return {};
}

TEST(ContentId, KeyedIdsMatchTheKnownAnswers) {
  const RepositoryKeys keys = test::vector_keys();
  // Pins the number of vectors, so that entries dropped from the file cannot shrink the loop
  // unnoticed.
  ASSERT_EQ(test::format_vectors().content_ids.size(), 9u);
  for (const auto& v : test::format_vectors().content_ids) {
    EXPECT_EQ(keyed_content_id(keys, label_named(v.label), input_named(v.input)).to_hex(), v.id)
        << v.label << " " << v.input;
  }
}

TEST(ContentId, AStreamOfPiecesGivesTheIdOfTheWhole) {
  const RepositoryKeys keys = test::vector_keys();
  for (const auto& v : test::format_vectors().content_ids) {
    const auto input = input_named(v.input);
    const std::span<const std::uint8_t> bytes(input);
    // The last size exceeds the input, so everything goes in at once, and the added one keeps the
    // step above zero for empty input. That input gets no update call at all, which tests finish
    // on its own.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size() + 1}) {
      ContentIdStream stream(keys, label_named(v.label));
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // The final piece may be short: 5000 bytes in sevens are 714 full pieces and one of 2.
        stream.update(bytes.subspan(at, std::min(piece, bytes.size() - at)));
      }
      EXPECT_EQ(stream.finish().to_hex(), v.id) << v.label << " " << v.input << " in pieces of " << piece;
    }
  }
}

TEST(ContentId, LabelsAreHashedWithTheirTerminatingZero) {
  const auto chunk = content_id_label_bytes(ContentIdLabel::Chunk);
  // The size counts the terminating zero, so this is 23 characters and one zero byte. Dropping the
  // zero would change the ids of stored content.
  EXPECT_EQ(chunk.size(), 24u);
  EXPECT_EQ(chunk.back(), 0);
  EXPECT_EQ(content_id_label_bytes(ContentIdLabel::Manifest).size(), 28u);
  EXPECT_EQ(content_id_label_bytes(ContentIdLabel::ManifestIndex).size(), 34u);
}

// The label separates the uses of an id: without it, the bytes of a chunk could be presented as a
// manifest under the same id.
TEST(ContentId, SameBytesGetDifferentIdsInEachDomain) {
  const RepositoryKeys keys = test::keys_of(1);
  const Bytes data = test::bytes_of("the same bytes");
  const ContentId chunk = keyed_content_id(keys, ContentIdLabel::Chunk, data);
  const ContentId manifest = keyed_content_id(keys, ContentIdLabel::Manifest, data);
  const ContentId index = keyed_content_id(keys, ContentIdLabel::ManifestIndex, data);
  EXPECT_NE(chunk, manifest);
  EXPECT_NE(chunk, index);
  EXPECT_NE(manifest, index);
}

TEST(ContentId, SamePlaintextDiffersBetweenRepositories) {
  const Bytes data = test::bytes_of("file content");
  EXPECT_NE(keyed_content_id(test::keys_of(1), ContentIdLabel::Chunk, data),
            keyed_content_id(test::keys_of(2), ContentIdLabel::Chunk, data));
}

TEST(ContentId, VerifyAcceptsTheRightIdOnly) {
  const RepositoryKeys keys = test::keys_of(1);
  const Bytes data = test::bytes_of("chunk");
  ContentId id = keyed_content_id(keys, ContentIdLabel::Chunk, data);
  EXPECT_TRUE(verify_content_id(keys, ContentIdLabel::Chunk, data, id).has_value());
  const auto wrong_label = verify_content_id(keys, ContentIdLabel::Manifest, data, id);
  ASSERT_TRUE(wrong_label.has_error());
  EXPECT_EQ(wrong_label.error(), AgentError::object(ObjectError::Authentication));
  // Flips a single bit in the last byte, which a comparison that stopped early would miss.
  id.bytes[31] ^= 1;
  EXPECT_TRUE(verify_content_id(keys, ContentIdLabel::Chunk, data, id).has_error());
}

TEST(ContentId, UpperCaseTextParsesToTheSameIdAndIsWrittenInLowerCase) {
  const std::string lower = "0db95592e4bfe9bf99c02770d2fec045713cbb1438ba16377209f9411450771f";
  std::string upper = lower;
  // toupper is defined only for unsigned char values and EOF, hence the inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto a = ContentId::parse(lower);
  const auto b = ContentId::parse(upper);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(b->to_hex(), lower);
  EXPECT_TRUE(is_content_id(upper));
}

TEST(ContentId, MalformedTextIsRefused) {
  const std::string good(64, 'a');
  // Besides wrong lengths, two cases have 64 characters with one that is not a hex digit, so
  // length alone is not enough.
  const std::string cases[] = {
      std::string(63, 'a'),
      std::string(65, 'a'),
      std::string(63, 'a') + "g",
      std::string(63, 'a') + " ",
      "",
  };
  EXPECT_TRUE(is_content_id(good));
  for (const auto& text : cases) {
    EXPECT_FALSE(is_content_id(text)) << text;
    const auto parsed = ContentId::parse(text);
    ASSERT_TRUE(parsed.has_error()) << text;
    EXPECT_EQ(parsed.error().display(), "the content identifier is invalid");
  }
}

}  // namespace
}  // namespace vqx
