// Enrollment records: what the service answers to "/v1/enroll" and what a
// successful enrollment hands back to the caller, with the fixed texts of the
// enrollment steps. The steps themselves are ControlClient::enroll and
// ControlClient::enroll_device (enrollment.cc).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "platform/secret_bytes.h"
#include "protocol/device.h"
#include "protocol/device_credential.h"
#include "protocol/signed_envelope.h"

namespace vqx {

inline constexpr std::string_view kRequestSignatureSchema = "VQX-REQUEST-V1";
inline constexpr std::string_view kPlatformMacos = "macos";
inline constexpr std::size_t kInvitationMinBytes = 40;
inline constexpr std::size_t kInvitationMaxBytes = 80;

inline constexpr std::string_view kEnrollmentInvitationInvalid = "The VQX enrollment invitation is invalid";
inline constexpr std::string_view kEnrollmentRequestInvalid = "The VQX enrollment request is invalid";
inline constexpr std::string_view kEnrollmentPrepareFailed = "VQX could not prepare enrollment";
inline constexpr std::string_view kEnrollmentRejectedInvalid =
    "The one-time invitation or generated Agent identity was rejected as invalid";
inline constexpr std::string_view kEnrollmentRejectedUnauthorized =
    "The one-time invitation is invalid, expired, already used, or belongs to a different device role";
inline constexpr std::string_view kEnrollmentBindingFailed =
    "VQX enrollment credential did not bind the generated identity";

struct EnrollmentResponse {
  Device device;
  SignedEnvelope credential;
  std::string request_signature_schema;

  static std::optional<EnrollmentResponse> from_json(const JsonValue& document);
  std::string to_json() const;
};

// A new enrollment: the service's records and the two device secrets, which
// only the caller may store (and which are wiped with this value).
struct EnrolledDevice {
  Device device;
  DeviceCredential credential;
  SecretBytes signing_seed;
  SecretBytes encryption_secret;
};

// The "/v1/enroll" body: keys in ascending order, no white space. Written into
// a buffer sized up front so the invitation is never left behind in a
// regrown copy; the caller wipes the result.
std::string enrollment_request_body(std::string_view encryption_public_key, std::string_view invitation,
                                    std::string_view platform, std::string_view role,
                                    std::string_view signing_public_key);

}  // namespace vqx
