// The device credentials the service signs: one form for agents and targets,
// rendered from the device record whenever a credential is handed out, and
// signed with the service key pinned in "trust-v1.json".
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/device_credential.h"
#include "protocol/signed_envelope.h"
#include "testservice/identity_store.h"
#include "testservice/service_state.h"

namespace vqx::testservice {

inline constexpr std::int64_t kCredentialLifetimeSeconds = 30 * 24 * 3600;

// A device of the service's tenant and repository, joining now.
DeviceRecord new_device_record(const ServiceState& state, std::string_view role, std::string_view platform,
                               std::string_view signing_public_key, std::string_view encryption_public_key);

DeviceCredential credential_of(const DeviceRecord& device);

// An envelope signed by the service key over exactly `payload`.
SignedEnvelope sign_payload(const IdentityStore& identity, std::string_view payload);
SignedEnvelope credential_envelope(const IdentityStore& identity, const DeviceCredential& credential);

}  // namespace vqx::testservice
