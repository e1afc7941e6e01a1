// The enrollment request body and the service's answer.
#include "protocol/enrollment_records.h"

#include "text/json_object_reader.h"
#include "text/json_writer.h"

namespace vqx {

// Counts bytes, not characters, and both bounds are inclusive: 40 and 80 pass, 39 and 81 do not.
bool invitation_length_acceptable(std::string_view invitation) {
  return invitation.size() >= kInvitationMinBytes && invitation.size() <= kInvitationMaxBytes;
}

std::optional<EnrollmentResponse> EnrollmentResponse::from_json(const JsonValue& document) {
  EnrollmentResponse response;
  JsonObjectReader r(document);
  const JsonValue* device = r.member("device", true);
  // A missing member and one that Device refuses end the same way, with no device and a failed
  // reader. The credential below follows the same pattern.
  auto parsed_device = device ? Device::from_json(*device) : std::nullopt;
  if (parsed_device) response.device = std::move(*parsed_device);
  else r.fail();
  const JsonValue* credential = r.member("credential", true);
  auto envelope = credential ? SignedEnvelope::from_json(*credential) : std::nullopt;
  if (envelope) response.credential = std::move(*envelope);
  else r.fail();
  // Only read here; comparing it with kRequestSignatureSchema is left to the caller.
  r.required_string("requestSignatureSchema", response.request_signature_schema);
  if (!r.finish()) return std::nullopt;
  return response;
}

std::string EnrollmentResponse::to_json() const {
  JsonWriter w;
  // Each key must be followed at once by the nested record's write_json, which supplies its value
  // through the same writer.
  w.begin_object().key("device");
  device.write_json(w);
  w.key("credential");
  credential.write_json(w);
  w.member("requestSignatureSchema", request_signature_schema).end_object();
  return w.take();
}

std::string enrollment_request_body(std::string_view encryption_public_key, std::string_view invitation,
                                    std::string_view platform, std::string_view role,
                                    std::string_view signing_public_key) {
  std::string body;
  // Escaping at most sextuples a byte; with the fixed keys this bounds the text.
  body.reserve(6 * (encryption_public_key.size() + invitation.size() + platform.size() + role.size() +
                    signing_public_key.size()) +
               128);
  // The fixed keys and punctuation take 78 bytes and the quotes around five values 10 more, 88 in
  // all, within the 128 reserved. A new or longer key must keep to that allowance, or the buffer
  // may regrow and leave a copy of the invitation behind.
  body += "{\"encryptionPublicKey\":";
  append_json_string(body, encryption_public_key);
  body += ",\"invitation\":";
  append_json_string(body, invitation);
  body += ",\"platform\":";
  append_json_string(body, platform);
  body += ",\"role\":";
  append_json_string(body, role);
  body += ",\"signingPublicKey\":";
  append_json_string(body, signing_public_key);
  body += "}";
  return body;
}

}  // namespace vqx
