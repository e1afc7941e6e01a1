/*
 * Builds device records, turns them into credentials and signs payloads with the identity store's
 * key. A new record gets its lifetime once, and credential_of copies those stored times, so
 * rendering a credential again does not extend it.
 */
#include "testservice/credentials.h"

#include "os/clock.h"
#include "os/utc_time.h"
#include "protocol/trust_pin.h"
#include "text/base64url.h"

namespace vqx::testservice {

DeviceRecord new_device_record(const ServiceState& state, std::string_view role, std::string_view platform,
                               std::string_view signing_public_key, std::string_view encryption_public_key) {
  UtcTime now = system_clock().wall_now();
  // Drops the fraction so that issue and expiry, which is built from whole seconds, lie exactly
  // 2,592,000 seconds apart.
  now.nanoseconds = 0;
  DeviceRecord device;
  device.id = random_identifier("dev_");
  device.tenant_id = state.tenant_id();
  device.repository_id = state.repository_id();
  device.role = std::string(role);
  device.platform = std::string(platform);
  device.signing_public_key = std::string(signing_public_key);
  device.encryption_public_key = std::string(encryption_public_key);
  device.created_at = format_rfc3339(now);
  device.credential_issued_at = device.created_at;
  device.credential_expires_at = format_rfc3339({now.seconds + kCredentialLifetimeSeconds, 0});
  return device;
}

DeviceCredential credential_of(const DeviceRecord& device) {
  // Filled by position, so the order must follow the fields of DeviceCredential; two swapped texts
  // would still compile.
  return DeviceCredential{std::string(kDeviceCredentialSchema),
                          device.credential_issued_at,
                          device.credential_expires_at,
                          device.id,
                          device.tenant_id,
                          device.repository_id,
                          device.role,
                          device.platform,
                          device.signing_public_key,
                          device.encryption_public_key};
}

// The signature covers the raw payload, while the envelope carries it in base64url. A verifier
// therefore has to decode first and check those exact bytes, not JSON it has written anew.
SignedEnvelope sign_payload(const IdentityStore& identity, std::string_view payload) {
  return SignedEnvelope{std::string(kSignedEnvelopeSchema), std::string(kEd25519Algorithm), identity.key_id(),
                        base64url_encode(payload), base64url_encode(identity.signing_key().sign(payload))};
}

SignedEnvelope credential_envelope(const IdentityStore& identity, const DeviceCredential& credential) {
  return sign_payload(identity, credential.to_json());
}

}  // namespace vqx::testservice
