/*
 * Checks X25519 public keys and shared secrets against a published example, and checks that
 * unusable peer keys and wrong sizes are refused.
 */
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "text/hex.h"

namespace vqx {
namespace {

using Key = std::array<std::uint8_t, kX25519KeySize>;

// Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and cannot stand in a function that
// returns a key. Bad hex is thus recorded as a failure while the test goes on.
Key key_of(std::string_view hex) {
  Key key{};
  EXPECT_TRUE(hex_decode_into(hex, key));
  return key;
}

// RFC 7748, section 6.1.
constexpr std::string_view kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobSecret = "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(X25519, PublicKeysMatchTheRfcExample) {
  Key public_key{};
  ASSERT_TRUE(x25519_public_key(key_of(kAliceSecret), public_key));
  EXPECT_EQ(hex_encode(public_key), kAlicePublic);
  ASSERT_TRUE(x25519_public_key(key_of(kBobSecret), public_key));
  EXPECT_EQ(hex_encode(public_key), kBobPublic);
}

// Each side combines its own secret with the other's public key, and both orders must give the
// same bytes.
TEST(X25519, BothSidesAgreeOnTheRfcSharedSecret) {
  Key shared{};
  ASSERT_TRUE(x25519_shared_secret(key_of(kAliceSecret), key_of(kBobPublic), shared));
  EXPECT_EQ(hex_encode(shared), kShared);
  ASSERT_TRUE(x25519_shared_secret(key_of(kBobSecret), key_of(kAlicePublic), shared));
  EXPECT_EQ(hex_encode(shared), kShared);
}

TEST(X25519, SmallOrderPeerKeyGivesNoSharedSecret) {
  Key shared{};
  // A non-zero fill, so the zeros expected below prove that the refused call cleared the output.
  shared.fill(0xAA);
  // u = 0 has small order: every secret maps it to zero, so the peer contributes nothing.
  const Key zero{};
  EXPECT_FALSE(x25519_shared_secret(key_of(kAliceSecret), zero, shared));
  EXPECT_EQ(shared, Key{});
}

TEST(X25519, WrongSizesAreRefused) {
  Key out{};
  // One byte short of the 32-byte key size, tried in each input position.
  const std::vector<std::uint8_t> short_key(31, 1);
  EXPECT_FALSE(x25519_public_key(short_key, out));
  EXPECT_FALSE(x25519_shared_secret(short_key, key_of(kBobPublic), out));
  EXPECT_FALSE(x25519_shared_secret(key_of(kAliceSecret), short_key, out));
}

}  // namespace
}  // namespace vqx
