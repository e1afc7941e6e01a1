/*
 * Holds the two byte containers and the base64url helpers that return them to the behaviour of
 * plain strings, vectors and arrays given the same input. The container tests write known bytes,
 * then drop, regrow or move them and look at what can still be read through the old object. The
 * codec test runs each text through both the plain and the secret form and expects the same
 * verdict and the same bytes. Each test builds its own objects, so their order does not matter.
 */
#include "secrets/secret_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secrets/secret_array.h"
#include "text/base64url.h"

namespace vqx {
namespace {

// The span points into the text without copying it, so the string behind it must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SecretBytes, GrowsByAppendingAndKeepsEveryByte) {
  SecretBytes buffer;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    // Pieces run from 1 to 7 bytes, so appends meet the end of the storage at varying offsets; the
    // 200 rounds add 794 piece bytes and 200 single ones, 994 in all.
    const std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    buffer.append(piece);
    buffer.push_back(static_cast<std::uint8_t>(i));
    expected += piece;
    expected.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(SecretBytes, BytesPastTheSizeReadAsZeroWhenItGrowsAgain) {
  // Each way of dropping bytes: growing back over them shows zeros, never the old contents.
  struct Case {
    const char* name;
    void (*drop)(SecretBytes&);
  };
  const Case cases[] = {
      {"truncate", [](SecretBytes& b) { b.truncate(2); }},
      {"resize", [](SecretBytes& b) { b.resize(2); }},
      {"clear", [](SecretBytes& b) { b.clear(); }},
  };
  for (const auto& c : cases) {
    SecretBytes buffer = SecretBytes::copy_of(std::string_view("secret"));
    c.drop(buffer);
    // kept is 2 after truncate and resize but 0 after clear, so growing back to 6 must show four
    // zeros or six.
    const std::size_t kept = buffer.size();
    buffer.resize(6);
    EXPECT_EQ(buffer.view().substr(0, kept), std::string_view("secret").substr(0, kept)) << c.name;
    EXPECT_EQ(buffer.view().substr(kept), std::string(6 - kept, '\0')) << c.name;
  }
}

TEST(SecretBytes, ClearKeepsTheCapacityForReuseAndReserveKeepsTheContents) {
  SecretBytes buffer = SecretBytes::copy_of(std::string_view("abc"));
  buffer.reserve(4096);
  EXPECT_EQ(buffer.view(), "abc");
  EXPECT_GE(buffer.capacity(), 4096u);
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_GE(buffer.capacity(), 4096u);
}

TEST(SecretBytes, MovingLeavesTheSourceEmptyWithoutStorage) {
  SecretBytes source = SecretBytes::copy_of(std::string_view("key"));
  SecretBytes target = std::move(source);
  EXPECT_EQ(target.view(), "key");
  EXPECT_EQ(source.size(), 0u);      // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(source.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.data(), nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(SecretArray, MovingOverwritesTheSourceWithZeros) {
  const std::array<std::uint8_t, 4> key{1, 2, 3, 4};
  SecretArray<4> source{std::span<const std::uint8_t, 4>(key)};
  SecretArray<4> target = std::move(source);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), target.data()));
  // Here the source still has a span to read after the move, so its bytes are checked one by one.
  for (std::uint8_t byte : source.span()) EXPECT_EQ(byte, 0);  // NOLINT(bugprone-use-after-move)
}

TEST(Base64UrlSecret, EncodesAndDecodesExactlyAsThePlainForms) {
  const std::string texts[] = {"", "Zg", "Zm8", "Zm9v", "Zm9vYg", "Zm9vYmE", "Zm9vYmFy", "-__-",
                               "Zg==", "Zm8=", "Z", "Zm9v+", "Zm9v/w", "Zh", "Zm9", "a b"};
  for (const std::string& text : texts) {
    const auto plain = base64url_decode(text);
    const auto secret = base64url_decode_secret(text);
    // A mismatch has to stop the test here, because the lines below dereference secret after
    // testing only plain.
    ASSERT_EQ(secret.has_value(), plain.has_value()) << text;
    if (!plain) continue;
    EXPECT_EQ(std::vector<std::uint8_t>(secret->span().begin(), secret->span().end()), *plain) << text;
    // Encoding must give back the input, so an accepted text has to be canonical: "Zh" would
    // decode to the same byte as "Zg" and come back as "Zg".
    EXPECT_EQ(base64url_encode_secret(*plain).view(), text);
  }
  const std::string key(32, '\x9c');
  EXPECT_EQ(base64url_encode_secret(bytes_of(key)).view(), base64url_encode(key));
}

}  // namespace
}  // namespace vqx
