// ControlClient::announce_with_progress: the agent's presence, signed by the device.
#include "client/control_client.h"
#include "protocol/presence_capabilities.h"
#include "text/json_writer.h"

namespace vqx {

Result<void> ControlClient::announce_with_progress(std::string_view device_id, SecretStore& store,
                                                   std::uint32_t interval_minutes,
                                                   const std::optional<PresenceProgress>& progress,
                                                   std::optional<std::uint64_t> elapsed_seconds) {
  if (interval_minutes < kAnnounceIntervalMinMinutes || interval_minutes > kAnnounceIntervalMaxMinutes) {
    return AgentError::invalid_input(kAnnounceIntervalInvalid);
  }
  // Only whether the secret is there matters; the copy read here is dropped (and wiped) at once.
  const bool repository_ready = store.repository_secret().has_value();
  const auto capabilities = agent_presence_capabilities(repository_ready, interval_minutes, progress, elapsed_seconds);
  JsonWriter w;
  w.begin_object().member("capabilities", capabilities).key("endpoints").begin_array().end_array().end_object();
  VQX_RETURN_IF_ERROR(signed_json(ServiceOrigin::Api, "/v1/presence", w.text(), device_id,
                                  [&store] { return store.signing_seed(); }));
  return ok();
}

}  // namespace vqx
