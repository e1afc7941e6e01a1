/*
 * Checks the JSON form of a verification receipt and the steps by which verify_target_receipt
 * accepts one. A test builds a receipt, changes it if needed, signs its text with a fixed target
 * key through sign, and passes the result to verify, which supplies the matching public key, the
 * expected ids and a fixed clock. Changing a receipt before signing tests its content, while
 * changing the encoded text afterwards tests the encoding and the signature.
 */
#include "protocol/verification_receipt.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "crypto/ed25519.h"
#include "support/error_printing.h"
#include "text/base64url.h"

namespace vqx {
namespace {

constexpr UtcTime kNow{1'800'000'000, 0};
const ReceiptExpectation kExpected{"commit-1", "repo_one", "dev_agent0000000000000000001",
                                   "dev_target000000000000000001"};

// The key is rebuilt from the same seed on each call, so sign and verify agree without sharing
// state.
Ed25519SigningKey target_key() { return *Ed25519SigningKey::from_seed(std::vector<std::uint8_t>(32, 8)); }

// The ids match kExpected and the error count keeps its default. The offset is in seconds from
// kNow, and the default of -30 lies well inside the accepted window.
VerificationReceipt receipt(std::int64_t verified_offset = -30) {
  VerificationReceipt r;
  r.schema = std::string(kVerificationReceiptSchema);
  r.commit_id = "commit-1";
  r.repository_id = "repo_one";
  r.agent_device_id = "dev_agent0000000000000000001";
  r.target_device_id = "dev_target000000000000000001";
  r.verified_at = format_rfc3339({kNow.seconds + verified_offset, 0});
  r.files_checked = 3;
  r.directories_checked = 1;
  r.chunks_checked = 9;
  r.bytes_checked = 4096;
  return r;
}

struct Signed {
  std::string evidence;
  std::string signature;
};

// The signature covers the raw evidence bytes, not their base64url text; both are then encoded for
// transport.
Signed sign(std::string_view evidence) {
  return {base64url_encode(evidence), base64url_encode(target_key().sign(evidence))};
}

Result<VerificationReceipt> verify(const Signed& s) {
  return verify_target_receipt(s.evidence, s.signature, base64url_encode(target_key().public_key()), kExpected, kNow);
}

// The target signs these bytes' meaning; the compact form is fixed.
TEST(VerificationReceipt, CompactFormIsByteForByteAndReadsBack) {
  // The counts 1, 2, 3 and 4 differ so that two swapped members would show up in the text.
  const VerificationReceipt r{"vqx.verification-receipt.v1", "c", "repo", "agent", "target", "2026-01-05T10:20:30Z",
                              1, 2, 3, 4, 0};
  const std::string text =
      R"({"schema":"vqx.verification-receipt.v1","commitId":"c","repositoryId":"repo","agentDeviceId":"agent",)"
      R"("targetDeviceId":"target","verifiedAt":"2026-01-05T10:20:30Z","filesChecked":1,"directoriesChecked":2,)"
      R"("chunksChecked":3,"bytesChecked":4,"errors":0})";
  EXPECT_EQ(r.to_json(), text);
  EXPECT_EQ(VerificationReceipt::from_json(*parse_json(text)), r);
  EXPECT_FALSE(VerificationReceipt::from_json(*parse_json(R"({"schema":"x"})")).has_value());
}

TEST(VerificationReceipt, SignedReceiptForThisBackupVerifies) {
  const auto result = verify(sign(receipt().to_json()));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(*result, receipt());
}

TEST(VerificationReceipt, FreshFrom600SecondsAgoTo60SecondsAhead) {
  // Both ends of the window are inclusive. The -660 case shows that the 60 seconds allowed ahead
  // are not added to the 600 allowed behind.
  const std::pair<std::int64_t, bool> cases[] = {{-600, true}, {-601, false}, {-660, false}, {60, true}, {61, false}};
  for (const auto& [offset, accepted] : cases) {
    const auto result = verify(sign(receipt(offset).to_json()));
    EXPECT_EQ(result.has_value(), accepted) << offset;
    if (!accepted) {
      EXPECT_EQ(result.error(), AgentError::protocol(kEvidenceMismatch)) << offset;
    }
  }
}

TEST(VerificationReceipt, ReceiptAboutSomethingElseOrWithErrorsDoesNotMatch) {
  // The changed receipts are signed again afterwards, so their signatures hold and the mismatch
  // comes from the changed member. A receipt that reports even one error counts as a mismatch.
  const std::pair<std::string, std::function<void(VerificationReceipt&)>> cases[] = {
      {"errors", [](VerificationReceipt& r) { r.errors = 1; }},
      {"commit", [](VerificationReceipt& r) { r.commit_id = "commit-2"; }},
      {"repository", [](VerificationReceipt& r) { r.repository_id = "repo_two"; }},
      {"agent", [](VerificationReceipt& r) { r.agent_device_id = "dev_agent0000000000000000002"; }},
      {"target", [](VerificationReceipt& r) { r.target_device_id = "dev_target000000000000000002"; }},
      {"schema", [](VerificationReceipt& r) { r.schema = "vqx.verification-receipt.v2"; }},
  };
  for (const auto& [name, change] : cases) {
    auto r = receipt();
    change(r);
    EXPECT_EQ(verify(sign(r.to_json())).error(), AgentError::protocol(kEvidenceMismatch)) << name;
  }
}

TEST(VerificationReceipt, EncodingSignatureAndShapeFailuresHaveTheirMessages) {
  const auto good = sign(receipt().to_json());
  // Padding is refused: the evidence has to be unpadded base64url.
  EXPECT_EQ(verify({good.evidence + "=", good.signature}).error(), AgentError::protocol(kEvidenceMalformed));
  EXPECT_EQ(verify({"", good.signature}).error(), AgentError::protocol(kEvidenceMalformed));
  // The text is signed correctly and is one byte over the limit, so its size alone makes it
  // malformed.
  EXPECT_EQ(verify(sign(std::string(kReceiptEvidenceMaxBytes + 1, ' '))).error(),
            AgentError::protocol(kEvidenceMalformed));
  // A 64 byte signature takes 86 characters. The first 84 decode cleanly to 63 bytes, so this
  // tests the length and not the alphabet.
  EXPECT_EQ(verify({good.evidence, good.signature.substr(0, 84)}).error(),
            AgentError::protocol(kReceiptSignatureMalformed));
  // The added space leaves the JSON meaning unchanged but not the signed bytes, so the old
  // signature no longer fits.
  EXPECT_EQ(verify({base64url_encode(receipt().to_json() + " "), good.signature}).error(),
            AgentError::protocol(kEvidenceDidNotVerify));
  // The signature holds here, and the failure comes from the shape: an array is not a receipt.
  EXPECT_EQ(verify(sign("[]")).error(), AgentError::protocol(kEvidenceInvalid));
  auto undated = receipt();
  undated.verified_at = "noon";
  EXPECT_EQ(verify(sign(undated.to_json())).error(), AgentError::protocol(kEvidenceTimeInvalid));
  EXPECT_EQ(verify_target_receipt(good.evidence, good.signature, "short", kExpected, kNow).error().kind(),
            ErrorKind::Protocol);
}

}  // namespace
}  // namespace vqx
