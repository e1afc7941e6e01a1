/*
 * Checks Ed25519 keys, signatures and point decoding against known values. An Ed25519 signature is
 * fully determined by seed and message, so the tests compare signatures exactly instead of only
 * verifying them. Keys, messages and signatures are kept as hex text, turned into bytes for the
 * calls and back into hex for comparison, which makes a mismatch readable.
 */
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "text/hex.h"

namespace vqx {
namespace {

// The decoded result is used unchecked, so the argument must be valid hex; an empty text stands
// for the empty message of the first vector.
std::vector<std::uint8_t> bytes(std::string_view hex) { return *hex_decode(hex); }

// All four fields are hex text, the message too: "72" is one byte.
struct Rfc8032Vector {
  std::string_view seed;
  std::string_view public_key;
  std::string_view message;
  std::string_view signature;
};

// Tests 1 and 2 of RFC 8032, section 7.1.
constexpr Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
};

TEST(Ed25519, SigningMatchesRfc8032Vectors) {
  for (const auto& v : kVectors) {
    const auto key = Ed25519SigningKey::from_seed(bytes(v.seed));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex_encode(key->public_key()), v.public_key);
    EXPECT_EQ(hex_encode(key->sign(bytes(v.message))), v.signature);
    // The verifier is built from the derived public key, which ties both halves together on the
    // same vector.
    const auto verifier = Ed25519VerifyingKey::from_bytes(key->public_key());
    ASSERT_TRUE(verifier.has_value());
    EXPECT_TRUE(verifier->verify(bytes(v.message), bytes(v.signature)));
  }
}

// A key signs many times with what it made from its seed once: every
// signature, also after the key was moved and from several threads at once,
// is the one the seed gives.
TEST(Ed25519, OneKeySignsAlikeRepeatedlyMovedAndFromSeveralThreads) {
  const auto& v = kVectors[1];
  auto first = Ed25519SigningKey::from_seed(bytes(v.seed));
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hex_encode(first->sign(bytes(v.message))), v.signature);

  // After the move only key is used; the moved-from object is not touched again.
  const Ed25519SigningKey key = std::move(*first);
  EXPECT_EQ(hex_encode(key.sign(bytes(v.message))), v.signature);
  EXPECT_EQ(hex_encode(key.public_key()), v.public_key);
  EXPECT_EQ(hex_encode(key.seed().span()), v.seed);

  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // Each thread adds only to its own element, so the counts need no lock, and joining makes them
  // visible to the main thread.
  std::vector<int> matching(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The key is shared by reference and not copied, so all threads sign with one object at the
    // same time. They only count matches; the checks wait until all have ended.
    threads.emplace_back([&key, &v, &matching, t] {
      const auto message = bytes(v.message);
      for (int i = 0; i < kEach; ++i) matching[t] += hex_encode(key.sign(message)) == v.signature ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(matching[t], kEach) << "thread " << t;
}

TEST(Ed25519, AlteredMessageOrSignatureDoesNotVerify) {
  const auto& v = kVectors[1];
  const auto key = *Ed25519VerifyingKey::from_bytes(bytes(v.public_key));
  auto signature = bytes(v.signature);
  // The message differs in its last bit only, 0x73 for 0x72, and the signature is still intact.
  EXPECT_FALSE(key.verify(bytes("73"), signature));
  // Flips a single bit in the first half of the signature, which holds the encoded point R.
  signature[10] ^= 0x40;
  EXPECT_FALSE(key.verify(bytes(v.message), signature));
  EXPECT_FALSE(key.verify(bytes(v.message), std::span(signature).first(63)));
}

// One byte too few and one too many are both refused, not padded or cut.
TEST(Ed25519, SeedMustBeThirtyTwoBytes) {
  EXPECT_FALSE(Ed25519SigningKey::from_seed(std::vector<std::uint8_t>(31)).has_value());
  EXPECT_FALSE(Ed25519SigningKey::from_seed(std::vector<std::uint8_t>(33)).has_value());
  EXPECT_TRUE(Ed25519SigningKey::from_seed(std::vector<std::uint8_t>(32)).has_value());
}

TEST(Ed25519, GeneratedKeysDiffer) {
  const auto a = Ed25519SigningKey::generate();
  const auto b = Ed25519SigningKey::generate();
  // Stops before the keys are dereferenced below if either could not be made.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key(), b->public_key());
}

// An encoding is y in little-endian order, with the sign of x in the top bit of the last byte.
// That is why the first row starts with 01 for y = 1 and the second differs from it only by a
// final 80.
TEST(Ed25519, PointDecodingFollowsRfc8032) {
  struct Case {
    std::string_view encoded;
    bool decodes;
  };
  const Case cases[] = {
      // y = 1 is the neutral point (x = 0); with the sign bit it has no encoding.
      {"0100000000000000000000000000000000000000000000000000000000000000", true},
      {"0100000000000000000000000000000000000000000000000000000000000080", false},
      // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root.
      {"0200000000000000000000000000000000000000000000000000000000000000", false},
      // y = p is not reduced.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {kVectors[0].public_key, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ed25519_point_decodes(bytes(c.encoded)), c.decodes) << c.encoded;
    // Making a verifying key must agree with the bare point check, so a key that exists always
    // holds a decodable point.
    EXPECT_EQ(Ed25519VerifyingKey::from_bytes(bytes(c.encoded)).has_value(), c.decodes) << c.encoded;
  }
}

}  // namespace
}  // namespace vqx
