/*
 * Checks AES-256-GCM sealing and opening against one published vector, then against altered and
 * wrongly sized input. The sealed form is the ciphertext followed by the tag, and the caller
 * supplies an output buffer of exactly the right size. The vector is decoded once into constants,
 * which tests copy before changing.
 */
#include "crypto/aes256_gcm.h"

#include <gtest/gtest.h>

#include <vector>

#include "text/hex.h"

namespace vqx {
namespace {

// The decoded value is dereferenced without a check, so the text must be valid hex; here it is
// given literals only.
std::vector<std::uint8_t> unhex(std::string_view text) { return *hex_decode(text); }

// Test case 16 of the GCM specification: AES-256, 60-byte plaintext, 20 bytes of additional data.
const auto kKey = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const auto kNonce = unhex("cafebabefacedbaddecaf888");
const auto kAad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const auto kPlaintext = unhex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
// The first two lines are the 60 bytes of ciphertext and the last is the 16-byte tag, 76 bytes in
// all.
const auto kSealed = unhex(
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
    "76fc6ece0f4e1768cddf8853bb2d551b");

TEST(Aes256Gcm, SealMatchesTheGcmSpecificationVector) {
  std::vector<std::uint8_t> sealed(kPlaintext.size() + kAes256GcmTagSize);
  ASSERT_TRUE(aes256_gcm_seal(kKey, kNonce, kAad, kPlaintext, sealed));
  EXPECT_EQ(sealed, kSealed);
}

TEST(Aes256Gcm, OpenReturnsThePlaintext) {
  std::vector<std::uint8_t> plaintext(kPlaintext.size());
  ASSERT_TRUE(aes256_gcm_open(kKey, kNonce, kAad, kSealed, plaintext));
  EXPECT_EQ(plaintext, kPlaintext);
}

TEST(Aes256Gcm, SealsAndOpensInPlace) {
  std::vector<std::uint8_t> buffer = kPlaintext;
  // The buffer grows before any span is taken, because a resize can move the storage and leave a
  // span dangling.
  buffer.resize(kPlaintext.size() + kAes256GcmTagSize);
  ASSERT_TRUE(aes256_gcm_seal(kKey, kNonce, kAad, std::span(buffer).first(kPlaintext.size()), buffer));
  EXPECT_EQ(buffer, kSealed);
  ASSERT_TRUE(aes256_gcm_open(kKey, kNonce, kAad, buffer, std::span(buffer).first(kPlaintext.size())));
  EXPECT_TRUE(std::equal(kPlaintext.begin(), kPlaintext.end(), buffer.begin()));
}

TEST(Aes256Gcm, EmptyPlaintextSealsToTheTagAlone) {
  std::vector<std::uint8_t> sealed(kAes256GcmTagSize);
  ASSERT_TRUE(aes256_gcm_seal(kKey, kNonce, kAad, {}, sealed));
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(aes256_gcm_open(kKey, kNonce, kAad, sealed, none));
}

TEST(Aes256Gcm, AnyChangeFailsAuthenticationAndLeavesNoPlaintext) {
  struct Case {
    const char* name;
    // SIZE_MAX lies beyond the sealed length, so the cases for additional data and nonce leave the
    // sealed bytes alone.
    std::size_t sealed_byte;  // flipped when below the sealed length
    bool change_aad;
    bool change_nonce;
  };
  const Case cases[] = {
      {"ciphertext", 0, false, false},
      {"tag", kSealed.size() - 1, false, false},
      {"additional data", SIZE_MAX, true, false},
      {"nonce", SIZE_MAX, false, true},
  };
  for (const auto& c : cases) {
    auto sealed = kSealed;
    auto aad = kAad;
    auto nonce = kNonce;
    if (c.sealed_byte < sealed.size()) sealed[c.sealed_byte] ^= 1;
    if (c.change_aad) aad[3] ^= 0x80;
    if (c.change_nonce) nonce[11] ^= 1;
    // Filled with 0xee so that the zeros expected below can only come from the failed open
    // clearing its output.
    std::vector<std::uint8_t> plaintext(kPlaintext.size(), 0xee);
    EXPECT_FALSE(aes256_gcm_open(kKey, nonce, aad, sealed, plaintext)) << c.name;
    EXPECT_EQ(plaintext, std::vector<std::uint8_t>(plaintext.size(), 0)) << c.name;
  }
}

TEST(Aes256Gcm, RefusesWrongKeyNonceAndOutputSizes) {
  std::vector<std::uint8_t> sealed(kPlaintext.size() + kAes256GcmTagSize);
  // Each call has one wrong size: a 16-byte key, an 8-byte nonce, then an output of 75 bytes where
  // 76 are needed.
  EXPECT_FALSE(aes256_gcm_seal(std::span(kKey).first(16), kNonce, kAad, kPlaintext, sealed));
  EXPECT_FALSE(aes256_gcm_seal(kKey, std::span(kNonce).first(8), kAad, kPlaintext, sealed));
  EXPECT_FALSE(aes256_gcm_seal(kKey, kNonce, kAad, kPlaintext, std::span(sealed).first(sealed.size() - 1)));
  std::vector<std::uint8_t> plaintext(kPlaintext.size() + 1);
  // An output one byte too large is refused as well. The 15-byte input is shorter than a tag, so
  // it has no possible plaintext length.
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, kAad, kSealed, plaintext));
  EXPECT_FALSE(aes256_gcm_open(kKey, kNonce, kAad, std::span(kSealed).first(15), std::span(plaintext).first(0)));
}

}  // namespace
}  // namespace vqx
