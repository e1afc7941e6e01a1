/*
 * Turns a device's keys, role and platform, plus an invitation, into a registered device and a
 * signed credential. A request passes the fault refusal, the exact-body parse and the shape checks
 * before the shared state is asked to enroll it, so a malformed request gets its 400 without
 * spending the invitation. The outcome of that one call picks the HTTP status. After a success,
 * key offers are refreshed for a new agent, waiting polls are woken and the answer is built. The
 * bending faults touch only this answer: the device is already stored with the values it sent.
 */
#include "testservice/enrollment_area.h"

#include <httplib.h>

#include <array>

#include "crypto/ed25519.h"
#include "protocol/device_credential.h"
#include "protocol/enrollment_records.h"
#include "testservice/credentials.h"
#include "testservice/responder.h"
#include "testservice/simulated_target.h"
#include "text/base64url.h"
#include "text/json_object_reader.h"

namespace vqx::testservice {
namespace {

constexpr std::array<std::string_view, 3> kPlatforms = {"windows", "macos", "linux"};

struct EnrollRequest {
  std::string encryption_public_key;
  std::string invitation;
  std::string platform;
  std::string role;
  std::string signing_public_key;
};

// The body must be exactly what a conforming device writes: these five keys
// in ascending order, no white space.
std::optional<EnrollRequest> parse_request(const std::string& body) {
  const auto document = parse_json(body);
  if (!document) return std::nullopt;
  EnrollRequest request;
  // The results of the single reads are not looked at here; finish() reports whether the whole
  // object was as expected.
  JsonObjectReader r(*document);
  r.required_string("encryptionPublicKey", request.encryption_public_key);
  r.required_string("invitation", request.invitation);
  r.required_string("platform", request.platform);
  r.required_string("role", request.role);
  r.required_string("signingPublicKey", request.signing_public_key);
  if (!r.finish()) return std::nullopt;
  // Writing the fields out again and comparing bytes catches what parsing forgives: a body with
  // one space after a colon parses well but differs here and is refused.
  std::string canonical = enrollment_request_body(request.encryption_public_key, request.invitation, request.platform,
                                                  request.role, request.signing_public_key);
  if (canonical != body) return std::nullopt;
  return request;
}

// The signing key must load as an Ed25519 public key, while the encryption key is only checked to
// decode to 32 bytes.
bool keys_acceptable(const EnrollRequest& request) {
  const auto signing = base64url_decode(request.signing_public_key);
  const auto encryption = base64url_decode(request.encryption_public_key);
  return signing && Ed25519VerifyingKey::from_bytes(*signing) && encryption && encryption->size() == 32;
}

bool shape_acceptable(const EnrollRequest& request) {
  const bool platform = std::find(kPlatforms.begin(), kPlatforms.end(), request.platform) != kPlatforms.end();
  const bool role = request.role == kRoleAgent || request.role == kRoleTarget;
  return platform && role && invitation_length_acceptable(request.invitation) && keys_acceptable(request);
}

// A different but well-formed key text of the same kind.
std::string another_key(std::string_view key) {
  // Flipping the lowest bit of the last byte, say 0x40 to 0x41, changes the key but keeps its
  // length.
  auto bytes = base64url_decode(key).value_or(std::vector<std::uint8_t>(32));
  bytes.back() ^= 0x01;
  return base64url_encode(bytes);
}

std::string enrollment_answer(const ServiceContext& context, const DeviceRecord& device) {
  const auto& faults = context.faults;
  const auto fault = faults.get("enrollment");
  Device record{device.id, device.tenant_id, device.repository_id, device.role, device.platform,
                device.signing_public_key, device.encryption_public_key, device.created_at, ""};
  // The faults bend the credential before it goes into its envelope, so the envelope matches the
  // bent content and only a comparison with the sent values shows the difference. The plain record
  // beside it keeps the true values.
  DeviceCredential credential = credential_of(device);
  if (fault == "other-encryption-key") credential.encryption_public_key = another_key(credential.encryption_public_key);
  if (fault == "other-signing-key") credential.signing_public_key = another_key(credential.signing_public_key);
  if (fault == "other-device") credential.device_id = random_identifier("dev_");
  if (fault == "other-role") credential.role = device.role == kRoleAgent ? kRoleTarget : kRoleAgent;
  EnrollmentResponse response{std::move(record), credential_envelope(context.identity, credential),
                              fault == "signature-schema" ? "VQX-REQUEST-V0" : std::string(kRequestSignatureSchema)};
  return response.to_json();
}

void enroll(const ServiceContext& context, const httplib::Request& request, httplib::Response& response) {
  if (context.faults.is("enrollment", "refuse-request")) return send_error(response, 400, "refused by fault");
  const auto parsed = parse_request(request.body);
  if (!parsed || !shape_acceptable(*parsed)) return send_error(response, 400, "the enrollment request is invalid");
  // Only a candidate until the state accepts it below.
  const DeviceRecord device = new_device_record(context.state, parsed->role, parsed->platform,
                                                parsed->signing_public_key, parsed->encryption_public_key);
  switch (context.state.enroll(parsed->invitation, device)) {
    case EnrollOutcome::Enrolled:
      break;
    case EnrollOutcome::KeyInUse:
      return send_error(response, 400, "the device keys are already enrolled");
    // These three share one answer, so the caller does not learn which of them applied.
    case EnrollOutcome::UnknownInvitation:
    case EnrollOutcome::UsedInvitation:
    case EnrollOutcome::WrongRole:
      return send_error(response, 401, "the invitation is not valid for this enrollment");
  }
  // The repository's targets hand their key to the new agent at once.
  if (device.role == kRoleAgent) {
    // The offers must be in place before the notification, or a woken poll could look too early
    // and go back to waiting.
    refresh_key_offers(context.state, context.faults, device);
    context.mailbox.notify();
  }
  send_json(context.faults, response, enrollment_answer(context, device));
}

}  // namespace

std::string issue_invitation(ServiceState& state) { return state.create_invitation(kRoleAgent); }

void add_enrollment_routes(httplib::Server& api, const ServiceContext& context) {
  // The handler keeps a reference, so the context must outlive the server's routes.
  api.Post("/v1/enroll", [&context](const httplib::Request& request, httplib::Response& response) {
    enroll(context, request, response);
  });
}

}  // namespace vqx::testservice
