// Signed payloads past their signature: the fuzzed bytes are signed with the
// fixed service key (or a target key for receipts), so what is exercised is
// the payload decoding that byte flips on a signed envelope never reach.
#include <cstdint>

#include "fuzz_support.h"
#include "os/utc_time.h"
#include "protocol/compatibility_payload.h"
#include "protocol/device_credential.h"
#include "protocol/directory_payload.h"
#include "protocol/signed_envelope.h"
#include "protocol/verification_receipt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vqx;
  const auto [selector, payload] = fuzz::select(data, size);
  const SignedEnvelope envelope = fuzz::signed_by_service(payload);
  switch (selector % 4) {
    case 0: (void)verify_envelope<DirectoryPayload>(envelope, fuzz::service_pin()); break;
    case 1: (void)verify_envelope<CompatibilityPayload>(envelope, fuzz::service_pin()); break;
    case 2: (void)verify_envelope<DeviceCredential>(envelope, fuzz::service_pin()); break;
    default: {
      // The signature checks out, so every rule after it (subject, errors, freshness) is reached.
      const ReceiptExpectation expected{"commit-1", "repo-1", "dev_agent", "dev_target"};
      (void)verify_target_receipt(envelope.payload, envelope.signature, fuzz::service_pin().public_key, expected,
                                  UtcTime{.seconds = 1'767'225'600, .nanoseconds = 0});
      break;
    }
  }
  return 0;
}
