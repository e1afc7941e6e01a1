/*
 * Compares the pin's key id with the enrolled one while the pin is still held here, because the
 * next step moves it into the client; a mismatch therefore returns before any client exists.
 */
#include "state/service_session.h"

#include "protocol/trust_pin.h"

namespace vqx {

Result<ServiceSession> ServiceSession::open(Env& env, const StateDirectory& state,
                                           const std::filesystem::path& trust_file) {
  VQX_TRY(AgentConfig config, state.load_config());
  VQX_TRY(TrustPin pin, ControlClient::load_trust(trust_file));
  if (pin.key_id != config.service_key_id) return AgentError::protocol(kTrustPinMismatch);
  VQX_TRY(ControlClient client, ControlClient::create(config.api_origin, config.connect_origin, std::move(pin)));
  client.use_clock(env.clock());
  return ServiceSession{std::move(config), std::move(client)};
}

}  // namespace vqx
