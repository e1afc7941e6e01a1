/*
 * Checks which signed requests the test service accepts. The fixture registers one device key with
 * a verifier on a fresh state, signs requests with the agent's own signed_headers(), and passes
 * the time to verify() explicitly, so no test depends on the real clock. Most refusal tests sign a
 * valid request and then change one part of it.
 */
#include "testservice/request_verifier.h"

#include <gtest/gtest.h>

#include "client/signed_request.h"
#include "support/temp_dir.h"
#include "text/base64url.h"

namespace vqx::testservice {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

class RequestVerifierTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Must be declared before `verifier_`, which is built from it.
  std::unique_ptr<ServiceState> state_ = ServiceState::open(dir_ / "service");

  void SetUp() override { verifier_.register_device("device-1", *Ed25519VerifyingKey::from_bytes(key_.public_key())); }

  // Signs `body` but can put `sent_body` into the view instead, which gives a request whose
  // signature covers other bytes. The separate flag lets an empty body be sent this way too.
  SignedRequestView signed_view(std::string_view body, std::int64_t at = kNow, std::string_view sent_body = {},
                                bool use_sent = false) {
    headers_ = *signed_headers(key_, "device-1", "POST", "/v1/peers", body, UtcTime{at, 0});
    return SignedRequestView{"POST", "/v1/peers", use_sent ? sent_body : body, headers_.device, headers_.timestamp,
                             headers_.nonce, headers_.signature};
  }

  Ed25519SigningKey key_ = *Ed25519SigningKey::generate();
  RequestVerifier verifier_{*state_};
  SignedHeaders headers_;
};

TEST(CanonicalRequestText, AgreesWithTheClientsSigningText) {
  const std::string golden = test::read_file(std::filesystem::path(VQX_TEST_DATA_DIR) / "client/signing_text_v1.txt");
  EXPECT_EQ(canonical_request_text("device-1", "1800000000", "AASALvMHIdxVKOfVLN2VMkIN", "post", "/v1/peers", "{}"),
            golden);
}

TEST_F(RequestVerifierTest, SignedRequestOfAKnownDeviceVerifies) {
  EXPECT_EQ(verifier_.verify(signed_view("{}"), kNow), "device-1");
}

TEST_F(RequestVerifierTest, NonceIsSpentOnce) {
  const auto view = signed_view("{}");
  EXPECT_TRUE(verifier_.verify(view, kNow).has_value());
  // One second later is still well inside the time window, so only the spent nonce can cause the
  // refusal.
  EXPECT_FALSE(verifier_.verify(view, kNow + 1).has_value());
}

TEST_F(RequestVerifierTest, ForgedRequestDoesNotSpendTheNonce) {
  auto forged = signed_view("{}", kNow, "{ }", true);
  EXPECT_FALSE(verifier_.verify(forged, kNow).has_value());
  // Puts back the body that was signed, with nonce and signature unchanged. This passes only if
  // the failed attempt left the nonce unspent.
  forged.body = "{}";
  EXPECT_TRUE(verifier_.verify(forged, kNow).has_value());
}

TEST_F(RequestVerifierTest, TimestampWindowIsFiveMinutesEachWay) {
  // The limits are inclusive: 300 seconds off is accepted, 301 is refused, in both directions.
  EXPECT_TRUE(verifier_.verify(signed_view("{}", kNow - 300), kNow).has_value());
  EXPECT_TRUE(verifier_.verify(signed_view("{}", kNow + 300), kNow).has_value());
  EXPECT_FALSE(verifier_.verify(signed_view("{}", kNow - 301), kNow).has_value());
  EXPECT_FALSE(verifier_.verify(signed_view("{}", kNow + 301), kNow).has_value());
}

TEST_F(RequestVerifierTest, IncompleteOrForeignRequestsAreRefused) {
  auto missing = signed_view("{}");
  missing.nonce.reset();
  EXPECT_FALSE(verifier_.verify(missing, kNow).has_value());

  auto unknown = signed_view("{}");
  unknown.device = "device-2";
  EXPECT_FALSE(verifier_.verify(unknown, kNow).has_value());

  auto other_path = signed_view("{}");
  other_path.path = "/v1/presence";
  EXPECT_FALSE(verifier_.verify(other_path, kNow).has_value());

  auto short_nonce = signed_view("{}");
  // Valid base64url but 17 bytes, one fewer than the nonce in the signing text test decodes to.
  short_nonce.nonce = base64url_encode(std::vector<std::uint8_t>(17, 1));
  EXPECT_FALSE(verifier_.verify(short_nonce, kNow).has_value());

  // Padding leaves the decoded bytes the same, so this requires the exact unpadded spelling.
  auto padded = signed_view("{}");
  *padded.signature += "==";
  EXPECT_FALSE(verifier_.verify(padded, kNow).has_value());
}

}  // namespace
}  // namespace vqx::testservice
