/*
 * Compares HKDF-SHA256 with a published example, once as separate extract and expand steps and
 * once as a single call, and checks the limit on output length.
 */
#include "crypto/hkdf_sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "text/hex.h"

namespace vqx {
namespace {

std::vector<std::uint8_t> unhex(std::string_view text) { return *hex_decode(text); }

// RFC 5869, test case 1 (SHA-256).
const auto kIkm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
const auto kSalt = unhex("000102030405060708090a0b0c");
const auto kInfo = unhex("f0f1f2f3f4f5f6f7f8f9");
constexpr std::string_view kPrk = "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5";
constexpr std::string_view kOkm =
    "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";

TEST(HkdfSha256, ExtractThenExpandMatchesRfc5869) {
  std::array<std::uint8_t, kHkdfSha256PrkSize> prk{};
  ASSERT_TRUE(hkdf_sha256_extract(kSalt, kIkm, prk));
  EXPECT_EQ(hex_encode(prk), kPrk);
  // 42 bytes take one whole 32-byte block and 10 bytes of a second, so both block chaining and
  // truncation are covered.
  std::vector<std::uint8_t> okm(42);
  ASSERT_TRUE(hkdf_sha256_expand(prk, kInfo, okm));
  EXPECT_EQ(hex_encode(okm), kOkm);
}

TEST(HkdfSha256, OneCallMatchesRfc5869) {
  std::vector<std::uint8_t> okm(42);
  ASSERT_TRUE(hkdf_sha256(kSalt, kIkm, kInfo, okm));
  EXPECT_EQ(hex_encode(okm), kOkm);
}

TEST(HkdfSha256, ExpandRefusesMoreThan255Blocks) {
  const auto prk = unhex(kPrk);
  // The block counter is a single byte, so 255 * 32 = 8160 bytes is the most and this asks for
  // 8161. The 0xff fill shows that a refusal zeroes the output.
  std::vector<std::uint8_t> okm(255 * 32 + 1, 0xff);
  EXPECT_FALSE(hkdf_sha256_expand(prk, kInfo, okm));
  EXPECT_EQ(okm, std::vector<std::uint8_t>(okm.size(), 0));
}

}  // namespace
}  // namespace vqx
