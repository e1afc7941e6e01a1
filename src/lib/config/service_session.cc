/*
 * Opens the service client in steps: the enrollment record is loaded, then the trust pin, and the
 * client is built from both. The first step to fail ends the chain with its own error.
 */
#include "config/service_session.h"

#include "config/state_directory.h"
#include "protocol/trust_pin.h"

namespace vqx {

Result<ControlClient> open_enrolled_client(const AgentConfig& config, const std::filesystem::path& trust_file) {
  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust_file));
  // Compared before create, because the pin is moved into that call.
  if (pin.key_id != config.service_key_id) return AgentError::protocol(kTrustPinMismatch);
  return ControlClient::create(config.api_origin, config.connect_origin, std::move(pin));
}

Result<ServiceSession> open_service_session(const std::filesystem::path& state_directory,
                                            const std::filesystem::path& trust_file) {
  VQX_TRY(AgentConfig config, AgentConfig::load(state_directory / kConfigFileName));
  VQX_TRY(ControlClient client, open_enrolled_client(config, trust_file));
  // config is moved only now, since opening the client still had to read it.
  return ServiceSession{std::move(config), std::move(client)};
}

}  // namespace vqx
