// VerificationReceipt: the evidence a target signs, with the key of its
// service-signed credential, after it verified one committed snapshot. A
// backup counts as recoverable only once such a receipt verifies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "os/utc_time.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kVerificationReceiptSchema = "vqx.verification-receipt.v1";
inline constexpr std::size_t kReceiptEvidenceMaxBytes = 16384;

inline constexpr std::string_view kEvidenceMalformed = "VQX verification evidence is malformed";
inline constexpr std::string_view kReceiptSignatureMalformed = "VQX verification signature is malformed";
inline constexpr std::string_view kEvidenceDidNotVerify = "VQX target verification evidence did not verify";
inline constexpr std::string_view kEvidenceInvalid = "VQX verification evidence is invalid";
inline constexpr std::string_view kEvidenceTimeInvalid = "VQX verification evidence has an invalid time";
inline constexpr std::string_view kEvidenceMismatch = "VQX target verification evidence does not match this backup";

struct VerificationReceipt {
  std::string schema;
  std::string commit_id;
  std::string repository_id;
  std::string agent_device_id;
  std::string target_device_id;
  std::string verified_at;
  std::uint64_t files_checked = 0;
  std::uint64_t directories_checked = 0;
  std::uint64_t chunks_checked = 0;
  std::uint64_t bytes_checked = 0;
  std::uint64_t errors = 0;

  static std::optional<VerificationReceipt> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const VerificationReceipt&, const VerificationReceipt&) = default;
};

// What the receipt must be about.
struct ReceiptExpectation {
  std::string_view commit_id;
  std::string_view repository_id;
  std::string_view agent_device_id;
  std::string_view target_device_id;
};

// Decodes and verifies the target's evidence (base64url) and signature
// (base64url) with the target's signing key, then checks that it speaks of
// `expected`, found no errors and is fresh (now - 600 s to now + 60 s).
Result<VerificationReceipt> verify_target_receipt(std::string_view evidence, std::string_view signature,
                                                  std::string_view target_signing_key,
                                                  const ReceiptExpectation& expected, UtcTime now);

}  // namespace vqx
