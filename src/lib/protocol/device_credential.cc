/*
 * Converts a device credential to and from JSON and tests whether one names a current target.
 * Reading checks only the shape, and neither step verifies a signature, so a parsed credential is
 * not yet proof of anything.
 */
#include "protocol/device_credential.h"

#include "platform/json_object_reader.h"
#include "platform/json_writer.h"

namespace vqx {

std::optional<DeviceCredential> DeviceCredential::from_json(const JsonValue& document) {
  DeviceCredential c;
  JsonObjectReader r(document);
  r.required_string("schema", c.schema);
  r.required_string("issuedAt", c.issued_at);
  r.required_string("expiresAt", c.expires_at);
  r.required_string("deviceId", c.device_id);
  r.required_string("tenantId", c.tenant_id);
  r.required_string("repositoryId", c.repository_id);
  r.required_string("role", c.role);
  r.required_string("platform", c.platform);
  r.required_string("signingPublicKey", c.signing_public_key);
  r.required_string("encryptionPublicKey", c.encryption_public_key);
  // The reads above report nothing themselves; a failure in one of them surfaces here, and the
  // partly filled credential is dropped.
  if (!r.finish()) return std::nullopt;
  return c;
}

std::string DeviceCredential::to_json() const {
  JsonWriter w;
  w.begin_object()
      .member("schema", schema)
      .member("issuedAt", issued_at)
      .member("expiresAt", expires_at)
      .member("deviceId", device_id)
      .member("tenantId", tenant_id)
      .member("repositoryId", repository_id)
      .member("role", role)
      .member("platform", platform)
      .member("signingPublicKey", signing_public_key)
      .member("encryptionPublicKey", encryption_public_key)
      .end_object();
  return w.take();
}

// The expiry comes in already parsed, and the credential's own expires_at text is not read here.
// The caller must pass the instant parsed from this same credential.
bool is_current_target(const DeviceCredential& credential, std::string_view tenant_id, std::string_view repository_id,
                       UtcTime expires_at, UtcTime now) {
  return credential.tenant_id == tenant_id && credential.repository_id == repository_id &&
         credential.role == kRoleTarget && now < expires_at;
}

}  // namespace vqx
