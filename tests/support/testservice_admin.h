// The test service's admin endpoint, for tests that link the service client:
// replace its fault switches and register device keys while it runs. The
// caller must already trust the service's CA (SSL_CERT_FILE).
#pragma once

#include <map>
#include <string>

#include "support/testservice_process.h"

namespace vqx::test {

// Replaces every fault switch; an empty map restores normal behaviour. Throws on failure.
void set_service_faults(const TestServiceProcess& service, const std::map<std::string, std::string>& faults);
// Registers a device's Ed25519 public key (base64url). Throws on failure.
void register_service_device(const TestServiceProcess& service, const std::string& device_id,
                             const std::string& public_key);

}  // namespace vqx::test
