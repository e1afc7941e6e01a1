/*
 * Decides whether a target's signed evidence vouches for one expected backup. Both texts are
 * decoded and bounded, the signature is checked over the raw decoded bytes, and only then are
 * those bytes parsed as JSON, so evidence that did not verify does not reach the parser. The
 * receipt is then compared with the caller's expectation and the clock.
 */
#include "protocol/verification_receipt.h"

#include "crypto/ed25519.h"
#include "protocol/trust_pin.h"
#include "records/verification_fields.h"
#include "text/base64url.h"

namespace vqx {
namespace {

constexpr std::int64_t kReceiptMaxAgeSeconds = 600;
constexpr std::int64_t kReceiptMaxLeadSeconds = 60;

}  // namespace

std::optional<VerificationReceipt> VerificationReceipt::from_json(const JsonValue& document) {
  return records::decode_strict<VerificationReceipt>(document,
                                                     records::verification_receipt_fields<VerificationReceipt>());
}

std::string VerificationReceipt::to_json() const {
  return records::encode(*this, records::verification_receipt_fields<VerificationReceipt>(), records::kWireForm);
}

Result<VerificationReceipt> verify_target_receipt(std::string_view evidence, std::string_view signature,
                                                  std::string_view target_signing_key,
                                                  const ReceiptExpectation& expected, UtcTime now) {
  const auto evidence_bytes = base64url_decode(evidence);
  // The size limit applies to the decoded bytes, not to the longer base64url text.
  if (!evidence_bytes || evidence_bytes->empty() || evidence_bytes->size() > kReceiptEvidenceMaxBytes) {
    return AgentError::protocol(kEvidenceMalformed);
  }
  const auto signature_bytes = base64url_decode(signature);
  if (!signature_bytes || signature_bytes->size() != kEd25519SignatureSize) {
    return AgentError::protocol(kReceiptSignatureMalformed);
  }
  VQX_TRY(const Ed25519VerifyingKey key, decode_verifying_key(target_signing_key));
  if (!key.verify(*evidence_bytes, *signature_bytes)) return AgentError::protocol(kEvidenceDidNotVerify);

  // This view borrows from evidence_bytes, so the parser reads the same bytes the signature
  // covered.
  const std::string_view text(reinterpret_cast<const char*>(evidence_bytes->data()), evidence_bytes->size());
  const auto document = parse_json(text);
  auto receipt = document ? VerificationReceipt::from_json(*document) : std::nullopt;
  if (!receipt) return AgentError::protocol(kEvidenceInvalid);
  const auto verified_at = parse_rfc3339(receipt->verified_at);
  if (!verified_at) return AgentError::protocol(kEvidenceTimeInvalid);
  // Both time bounds are inclusive: with `now` at 12:00:00, a verified_at from 11:50:00 to
  // 12:01:00 passes. The counts other than `errors` are returned without being compared, and every
  // mismatch gives the same message.
  const bool matches = receipt->schema == kVerificationReceiptSchema && receipt->commit_id == expected.commit_id &&
                       receipt->repository_id == expected.repository_id &&
                       receipt->agent_device_id == expected.agent_device_id &&
                       receipt->target_device_id == expected.target_device_id && receipt->errors == 0 &&
                       *verified_at >= plus_seconds(now, -kReceiptMaxAgeSeconds) &&
                       *verified_at <= plus_seconds(now, kReceiptMaxLeadSeconds);
  if (!matches) return AgentError::protocol(kEvidenceMismatch);
  return std::move(*receipt);
}

}  // namespace vqx
