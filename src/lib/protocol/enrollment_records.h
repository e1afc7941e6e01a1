// Enrollment records: the "/v1/enroll" request body, what the service
// answers to it, and the bounds both sides hold an invitation to. The
// enrollment steps are ControlClient::enroll_device (client/enrollment.cc).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device.h"
#include "protocol/signed_envelope.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kRequestSignatureSchema = "VQX-REQUEST-V1";
inline constexpr std::string_view kPlatformMacos = "macos";
inline constexpr std::size_t kInvitationMinBytes = 40;
inline constexpr std::size_t kInvitationMaxBytes = 80;

// Whether an invitation's length lies within the bounds both sides hold it to.
bool invitation_length_acceptable(std::string_view invitation);

struct EnrollmentResponse {
  Device device;
  SignedEnvelope credential;
  std::string request_signature_schema;

  static std::optional<EnrollmentResponse> from_json(const JsonValue& document);
  std::string to_json() const;
};

// The "/v1/enroll" body: keys in ascending order, no white space. Written into
// a buffer sized up front so the invitation is never left behind in a
// regrown copy; the caller wipes the result.
std::string enrollment_request_body(std::string_view encryption_public_key, std::string_view invitation,
                                    std::string_view platform, std::string_view role,
                                    std::string_view signing_public_key);

}  // namespace vqx
