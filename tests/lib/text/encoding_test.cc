/*
 * Checks the text encodings and the SHA-256 digest against fixed answers. The decoders are held to
 * strict input: they return no value for malformed text instead of a partial result, whereas
 * lossy_utf8 accepts any bytes and marks the bad ones.
 */
#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "text/base64url.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace vqx {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubsequenceWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 could begin a valid character, so it is replaced as one unit. C0 can begin none, so C0
  // AF gives two replacements. Literals such as "\xFF" "b" are split because the hex escape would
  // otherwise take in the b.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                       // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xED\xA0\x80", r + r + r},           // a surrogate: its lead cannot begin a valid sequence there
      {"\xF0\x9F\x98\x80\xC0\xAF", "\xF0\x9F\x98\x80" + r + r},
      {std::string(86, '\xFF'), [&] { std::string s; for (int i = 0; i < 86; ++i) s += r; return s; }()},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
  // Each bad byte grows to three: 86 * 3 = 258.
  EXPECT_EQ(lossy_utf8(std::string(86, '\xFF')).size(), 258u);
}

// One leftover byte gives two characters and two give three. The bytes FB FF FE split into the
// six-bit values 62, 63, 63, 62, which covers both characters that differ from plain base64.
TEST(Base64Url, RoundTripsEveryTailLengthWithoutPadding) {
  const std::string inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xfb\xff\xfe", 3)};
  const std::string expected[] = {"", "Zg", "Zm8", "Zm9v", "Zm9vYg", "Zm9vYmE", "Zm9vYmFy", "-__-"};
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    EXPECT_EQ(base64url_encode(inputs[i]), expected[i]);
    const auto decoded = base64url_decode(expected[i]);
    ASSERT_TRUE(decoded.has_value()) << expected[i];
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), inputs[i]);
  }
}

TEST(Base64Url, RefusesPaddingForeignCharactersAndNonCanonicalForms) {
  // "Zh" and "Zm9" carry non-zero bits past the last byte ("Zg" and "Zm8" are the real forms).
  for (std::string_view bad : {"Zg==", "Zm8=", "Z", "Zm9v+", "Zm9v/w", "Zh", "Zm9", "a b"}) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
}

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xab, 0xCD, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00abcdff");
  EXPECT_EQ(hex_decode("00ABcdFF"), bytes);
  EXPECT_FALSE(hex_decode("0").has_value());
  EXPECT_FALSE(hex_decode("0g").has_value());
}

// Every byte value: exactly 0-9, a-f and A-F are digits, whether alone, in
// the middle of a text or at its end.
TEST(Hex, OnlyTheSixteenDigitsOfEitherCaseAreHexText) {
  // Covers values above 127 too, where char may be negative.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(is_hex_digit(c), digit) << b;
    EXPECT_EQ(is_hex_text(std::string("0a") + c + "F9"), digit) << b;
    EXPECT_EQ(is_hex_text(std::string("0a") + c), digit) << b;
    EXPECT_EQ(hex_decode(std::string("0") + c).has_value(), digit) << b;
  }
  EXPECT_FALSE(is_hex_text(""));
}

TEST(Sha256, MatchesKnownAnswersOneShotAndIncremental) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("{}")), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // Splitting the input between updates must not change the digest.
  Sha256 incremental;
  incremental.update(std::string_view("{"));
  incremental.update(std::string_view("}"));
  EXPECT_EQ(incremental.finish(), sha256(std::string_view("{}")));
}

}  // namespace
}  // namespace vqx
