// DeviceIdentity: the enrolled device as the service client speaks for it,
// plain values the caller takes from its own records: the ids the service
// gave it and the encryption public key its enrollment recorded.
#pragma once

#include <string>

namespace vqx {

struct DeviceIdentity {
  std::string device_id;
  std::string tenant_id;
  std::string repository_id;
  std::string encryption_public_key;
};

}  // namespace vqx
