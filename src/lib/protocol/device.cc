/*
 * Converts a device record to and from JSON. Reading is all or nothing: each member goes through
 * one reader, and finish() decides whether a Device is returned. The values are not interpreted
 * here, so role, keys and times are still plain text for the caller to check.
 */
#include "protocol/device.h"

#include "platform/json_object_reader.h"
#include "platform/json_writer.h"

namespace vqx {

std::optional<Device> Device::from_json(const JsonValue& document) {
  Device d;
  JsonObjectReader r(document);
  r.required_string("id", d.id);
  r.required_string("tenantId", d.tenant_id);
  r.required_string("repositoryId", d.repository_id);
  r.required_string("role", d.role);
  r.required_string("platform", d.platform);
  r.required_string("signingPublicKey", d.signing_public_key);
  r.required_string("encryptionPublicKey", d.encryption_public_key);
  r.required_string("createdAt", d.created_at);
  r.required_string("revokedAt", d.revoked_at);
  if (!r.finish()) return std::nullopt;
  return d;
}

std::string Device::to_json() const {
  JsonWriter w;
  write_json(w);
  return w.take();
}

// Writes into the caller's writer, so the record can stand alone through to_json or be nested, as
// EnrollmentResponse::to_json does.
void Device::write_json(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("tenantId", tenant_id)
      .member("repositoryId", repository_id)
      .member("role", role)
      .member("platform", platform)
      .member("signingPublicKey", signing_public_key)
      .member("encryptionPublicKey", encryption_public_key)
      .member("createdAt", created_at)
      .member("revokedAt", revoked_at)
      .end_object();
}

}  // namespace vqx
