/*
 * Compares HMAC-SHA256 with published results and checks that feeding a message in pieces gives
 * the same code as passing it whole.
 */
#include "crypto/hmac_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/hex.h"

namespace vqx {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> unhex(std::string_view text) { return *hex_decode(text); }

struct Rfc4231Case {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  std::string_view mac;
};

TEST(HmacSha256, MatchesTheRfc4231TestCases) {
  // SHA-256 works on 64-byte blocks: the 20-byte and 4-byte keys are padded to that size, while
  // the 131-byte key takes the other path.
  const Rfc4231Case cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::vector<std::uint8_t>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_encode(hmac_sha256(c.key, c.data)), c.mac);
}

TEST(HmacSha256, IncrementalPiecesEqualTheJoinedMessage) {
  const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  HmacSha256 mac(key);
  mac.update(bytes("label"));
  // The zero byte goes in as a piece of its own. The pieces of 5, 1 and 4 bytes must give the same
  // result as the 10 joined bytes, so piece boundaries leave no trace.
  mac.update(std::vector<std::uint8_t>{0});
  mac.update(bytes("data"));
  auto joined = bytes("label");
  joined.push_back(0);
  const auto data = bytes("data");
  joined.insert(joined.end(), data.begin(), data.end());
  EXPECT_EQ(mac.finish(), hmac_sha256(key, joined));
}

}  // namespace
}  // namespace vqx
