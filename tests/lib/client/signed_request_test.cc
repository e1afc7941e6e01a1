/*
 * Checks how a request to the service is signed, from the exact text under the signature to the
 * four headers that carry it. signing_bytes joins device, time, nonce, method, path and body hash;
 * signed_headers checks the device, path and clock, draws a nonce and signs that text;
 * apply_headers puts the result on a request. A fixed key, time and nonce make the outcome
 * repeatable, so it can be compared with stored files, while the fresh-nonce case verifies with
 * the public key instead. Seed length and base-36 writing are tested at the end.
 */
#include "client/signed_request.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"
#include "protocol/base36.h"
#include "support/temp_dir.h"
#include "text/base64url.h"
#include "text/hex.h"

namespace vqx {
namespace {

// Returned unchanged, so a stored text must match to the last byte, including any newline at its
// end.
std::string golden(std::string_view name) { return test::read_file(std::filesystem::path(VQX_TEST_DATA_DIR) / "client" / name); }

// The seed is the bytes 0 to 31. The stored signature belongs to this key, so changing the seed
// means regenerating that file.
Ed25519SigningKey fixed_key() {
  std::vector<std::uint8_t> seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
  return *Ed25519SigningKey::from_seed(seed);
}

constexpr std::string_view kNonce = "AAECAwQFBgcICQoLDA0ODxAR";  // bytes 0 to 17
// The fraction of a second is there to show that it is dropped: the header reads 1800000000,
// neither rounded nor extended.
const UtcTime kNow{1'800'000'000, 250'000'000};

TEST(SigningText, MatchesTheCanonicalBytes) {
  // The method is passed in lower case on purpose; the signed text carries it in upper case.
  EXPECT_EQ(signing_bytes("device-1", 1'800'000'000, kNonce, "post", "/v1/peers", "{}"), golden("signing_text_v1.txt"));
}

TEST(SigningText, EmptyBodyHashesZeroBytes) {
  // A negative time is written as it is at this level. Refusing it is left to signed_headers.
  const std::string text = signing_bytes("d", -5, "n", "get", "/v1/x", "");
  EXPECT_EQ(text, "VQX-REQUEST-V1\nd\n-5\nn\nGET\n/v1/x\n" + sha256_hex(std::string_view()));
}

TEST(SignedHeaders, KnownKeyTimestampAndNonceGiveTheKnownSignature) {
  const auto headers = signed_headers_with_nonce(fixed_key(), "device-1", "post", "/v1/peers", "{}", kNow, kNonce);
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(headers->device, "device-1");
  EXPECT_EQ(headers->timestamp, "1800000000");
  EXPECT_EQ(headers->nonce, kNonce);
  std::string expected = golden("signing_text_v1.signature.hex");
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  EXPECT_EQ(hex_encode(*base64url_decode(headers->signature)), expected);
  // An Ed25519 signature has 64 bytes, which is 86 characters in base64url without padding.
  EXPECT_EQ(headers->signature.size(), 86u);
}

TEST(SignedHeaders, EachRequestGetsAFreshNonce) {
  const auto a = signed_headers(fixed_key(), "device-1", "POST", "/v1/peers", "{}", kNow);
  const auto b = signed_headers(fixed_key(), "device-1", "POST", "/v1/peers", "{}", kNow);
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Eighteen random bytes make 24 characters with no remainder, since each 3 bytes give 4.
  EXPECT_EQ(a->nonce.size(), 24u);
  EXPECT_EQ(base64url_decode(a->nonce)->size(), kNonceBytes);
  EXPECT_NE(a->nonce, b->nonce);
  const auto verifier = *Ed25519VerifyingKey::from_bytes(fixed_key().public_key());
  // Rebuilds the text from the returned nonce and the same inputs, as a receiver has to. It
  // verifies only if the nonce in the header is the one that was signed.
  EXPECT_TRUE(verifier.verify(signing_bytes("device-1", kNow.seconds, a->nonce, "POST", "/v1/peers", "{}"),
                              *base64url_decode(a->signature)));
}

TEST(SignedHeaders, BindingIsCheckedBeforeSigning) {
  struct Case {
    std::string device;
    std::string path;
    bool accepted;
  };
  // The path must start with a slash and carry no query, and the device id may have up to 96
  // characters: 96 passes and 97 does not.
  const Case cases[] = {
      {"device-1", "/v1/peers", true},
      {"device-1", "v1/peers", false},
      {"device-1", "", false},
      {"device-1", "/v1/peers?wait=25", false},
      {std::string(96, 'd'), "/v1/peers", true},
      {std::string(97, 'd'), "/v1/peers", false},
  };
  for (const auto& c : cases) {
    const auto headers = signed_headers(fixed_key(), c.device, "POST", c.path, "{}", kNow);
    EXPECT_EQ(headers.has_value(), c.accepted) << c.path << " " << c.device.size();
    if (headers.has_error()) {
      EXPECT_EQ(headers.error(), AgentError::protocol(kRequestBindingInvalid));
    }
  }
}

TEST(SignedHeaders, ClockBeforeTheEpochIsRefused) {
  const auto headers = signed_headers(fixed_key(), "device-1", "POST", "/v1/peers", "{}", UtcTime{-1, 0});
  ASSERT_TRUE(headers.has_error());
  EXPECT_EQ(headers.error(), AgentError::protocol(kClockInvalid));
}

TEST(SignedHeaders, AreAppliedUnderTheirHeaderNames) {
  HttpRequest request;
  apply_headers(request, SignedHeaders{"d", "1", "n", "s"});
  ASSERT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(request.headers[0].name, "X-VQX-Device");
  EXPECT_EQ(request.headers[1].name, "X-VQX-Timestamp");
  EXPECT_EQ(request.headers[2].name, "X-VQX-Nonce");
  EXPECT_EQ(request.headers[3].name, "X-VQX-Signature");
  EXPECT_EQ(request.headers[3].value, "s");
}

TEST(SigningKey, SeedOfAnotherLengthIsAnIdentityError) {
  // One byte short of the 32 that an Ed25519 seed needs.
  const auto key = signing_key(SecretBytes(31));
  ASSERT_TRUE(key.has_error());
  EXPECT_EQ(key.error(), AgentError::identity(kSigningIdentityLength));
  EXPECT_TRUE(signing_key(SecretBytes(32)).has_value());
}

TEST(Base36, WritesLowerCaseDigits) {
  EXPECT_EQ(base36(0), "0");
  EXPECT_EQ(base36(35), "z");
  EXPECT_EQ(base36(36), "10");
  // The largest 64-bit value takes 13 digits, the longest output a 64-bit input can give.
  EXPECT_EQ(base36(UINT64_MAX), "3w5e11264sgsf");
}

}  // namespace
}  // namespace vqx
