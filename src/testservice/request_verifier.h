// RequestVerifier: what the service checks on every signed request: a known
// device, a timestamp within the accepted window, a nonce this device has not
// used before, and an Ed25519 signature by the device's key over the
// canonical text that binds method, path and the exact body. Devices and
// spent nonces live in the service state, shared with the other processes
// of the same data directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "testservice/service_state.h"

namespace vqx::testservice {

struct SignedRequestView {
  std::string_view method;
  std::string_view path;
  std::string_view body;
  std::optional<std::string> device;
  std::optional<std::string> timestamp;
  std::optional<std::string> nonce;
  std::optional<std::string> signature;
};

class RequestVerifier {
 public:
  static constexpr std::int64_t kTimestampWindowSeconds = 300;

  explicit RequestVerifier(ServiceState& state) : state_(state) {}

  // Registers (or replaces) a bare device of the service's repository that
  // signs with `key` (tests that only exercise request signing).
  void register_device(const std::string& device_id, const Ed25519VerifyingKey& key);

  // The device id when every check holds; nullopt otherwise (the caller answers 401).
  std::optional<std::string> verify(const SignedRequestView& request, std::int64_t now_seconds);

 private:
  ServiceState& state_;
};

// The canonical "VQX-REQUEST-V1" text, as the service rebuilds it.
std::string canonical_request_text(std::string_view device, std::string_view timestamp, std::string_view nonce,
                                   std::string_view method, std::string_view path, std::string_view body);

}  // namespace vqx::testservice
