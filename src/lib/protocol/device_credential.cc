#include "protocol/device_credential.h"

#include "records/device_fields.h"

namespace vqx {

std::optional<DeviceCredential> DeviceCredential::from_json(const JsonValue& document) {
  return records::decode_strict<DeviceCredential>(document, records::device_credential_fields<DeviceCredential>());
}

std::string DeviceCredential::to_json() const {
  return records::encode(*this, records::device_credential_fields<DeviceCredential>(), records::kWireForm);
}

// The expiry comes in already parsed, and the credential's own expires_at text is not read here.
// The caller must pass the instant parsed from this same credential.
bool is_current_target(const DeviceCredential& credential, std::string_view tenant_id, std::string_view repository_id,
                       UtcTime expires_at, UtcTime now) {
  return credential.tenant_id == tenant_id && credential.repository_id == repository_id &&
         credential.role == kRoleTarget && now < expires_at;
}

}  // namespace vqx
