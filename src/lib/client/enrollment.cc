// ControlClient::enroll_device: a new device identity made on this Mac, bound
// by the service to the invitation's tenant and repository, checked to bind
// exactly the keys that were sent.
#include "client/enrollment.h"

#include <array>

#include "client/control_client.h"
#include "client/response_admission.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "protocol/rendezvous_ciphertext.h"
#include "text/base64url.h"
#include "text/utf8.h"

namespace vqx {
namespace {

constexpr std::array<std::string_view, 2> kRoles = {kRoleAgent, kRoleTarget};
constexpr std::array<std::string_view, 3> kPlatforms = {"windows", "macos", "linux"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& allowed, std::string_view value) {
  for (const auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

// Gives 400 and 401 their own texts; any other status, such as 500, yields nullopt, meaning this
// step has no text for it.
std::optional<AgentError> refuse_enrollment_status(std::uint16_t status) {
  if (status == 400) return AgentError::protocol(kEnrollmentRejectedInvalid);
  if (status == 401) return AgentError::protocol(kEnrollmentRejectedUnauthorized);
  return std::nullopt;
}

// Every comparison is exact: the credential must speak of the device the
// service just created and of the very keys generated here.
bool binds_identity(const EnrollmentResponse& response, const DeviceCredential& credential, std::string_view role,
                    std::string_view platform, std::string_view signing_public_key,
                    std::string_view encryption_public_key) {
  // Role, platform and keys were fixed on this side, so both records are held against those
  // values. The device, tenant and repository ids come from the service, so the credential's can
  // only be matched with the device record's.
  const Device& device = response.device;
  return response.request_signature_schema == kRequestSignatureSchema && device.role == role &&
         device.platform == platform && device.signing_public_key == signing_public_key &&
         device.encryption_public_key == encryption_public_key && credential.schema == kDeviceCredentialSchema &&
         credential.device_id == device.id && credential.tenant_id == device.tenant_id &&
         credential.repository_id == device.repository_id && credential.role == role &&
         credential.platform == platform && credential.signing_public_key == signing_public_key &&
         credential.encryption_public_key == encryption_public_key;
}

}  // namespace

Result<EnrolledDevice> ControlClient::enroll_device(std::string_view invitation, std::string_view role,
                                                    std::string_view platform) {
  // Names match exactly, so "macos" passes and "macOS" does not; a refusal here costs no request
  // and no key.
  if (!invitation_length_acceptable(invitation) || !one_of(kRoles, role) || !one_of(kPlatforms, platform)) {
    return AgentError::protocol(kEnrollmentRequestInvalid);
  }
  // Both steps must succeed before secrets are made or the invitation is sent.
  VQX_RETURN_IF_ERROR(directory());
  VQX_RETURN_IF_ERROR(compatibility());

  // From here every early return drops both secrets with the function; they leave it only in the
  // final return.
  SecretBytes signing_seed(kEd25519SeedSize);
  SecretBytes encryption_secret(kX25519KeySize);
  if (!fill_secure_random(signing_seed.span()) || !fill_secure_random(encryption_secret.span())) {
    return AgentError::crypto(kRandomnessUnavailable);
  }
  const auto signing_key = Ed25519SigningKey::from_seed(signing_seed.span());
  // A seed that yields no key is reported like failed randomness, so callers see one text for
  // both.
  if (!signing_key) return AgentError::crypto(kRandomnessUnavailable);
  const std::string signing_public_key = base64url_encode(signing_key->public_key());
  VQX_TRY(const std::string encryption_public_key, x25519_public_key_text(encryption_secret.span()));

  // The invitation came through UTF-8 checks already; a JSON text must be UTF-8 all the same.
  if (!is_valid_utf8(invitation)) return AgentError::encoding(kEnrollmentPrepareFailed);
  // Only the public halves go into the body. All five arguments are texts, so a swapped pair would
  // compile; keep the order encryption key, invitation, platform, role, signing key.
  std::string body = enrollment_request_body(encryption_public_key, invitation, platform, role, signing_public_key);
  VQX_TRY(const JsonValue document,
          unsigned_post_json(ServiceOrigin::Api, "/v1/enroll", std::move(body), refuse_enrollment_status));

  auto response = EnrollmentResponse::from_json(document);
  if (!response) return AgentError::protocol(kResponseInvalid);
  // Only the credential goes through verify_envelope, against pin_; the device record beside it
  // does not, so the binding check below is what ties it to the verified credential.
  VQX_TRY(DeviceCredential credential, verify_envelope<DeviceCredential>(response->credential, pin_));
  if (!binds_identity(*response, credential, role, platform, signing_public_key, encryption_public_key)) {
    return AgentError::protocol(kEnrollmentBindingFailed);
  }
  // The moves come last because the binding check still reads both records.
  return EnrolledDevice{std::move(response->device), std::move(credential), std::move(signing_seed),
                        std::move(encryption_secret)};
}

}  // namespace vqx
