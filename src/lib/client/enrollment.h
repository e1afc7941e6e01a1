// What a successful enrollment hands back to the caller, with the fixed texts
// of the enrollment steps. The step itself is ControlClient::enroll_device
// (enrollment.cc); the wire records are in protocol/enrollment_records.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device_credential.h"
#include "protocol/enrollment_records.h"
#include "secrets/secret_bytes.h"

namespace vqx {

inline constexpr std::string_view kEnrollmentInvitationInvalid = "The VQX enrollment invitation is invalid";
inline constexpr std::string_view kEnrollmentRequestInvalid = "The VQX enrollment request is invalid";
inline constexpr std::string_view kEnrollmentPrepareFailed = "VQX could not prepare enrollment";
inline constexpr std::string_view kEnrollmentRejectedInvalid =
    "The one-time invitation or generated Agent identity was rejected as invalid";
inline constexpr std::string_view kEnrollmentRejectedUnauthorized =
    "The one-time invitation is invalid, expired, already used, or belongs to a different device role";
inline constexpr std::string_view kEnrollmentBindingFailed =
    "VQX enrollment credential did not bind the generated identity";

// A new enrollment: the service's records and the two device secrets, which
// only the caller may store (and which are wiped with this value).
struct EnrolledDevice {
  Device device;
  DeviceCredential credential;
  SecretBytes signing_seed;
  SecretBytes encryption_secret;
};

}  // namespace vqx
