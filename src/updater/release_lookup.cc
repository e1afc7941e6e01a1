#include "updater/release_lookup.h"

#include "client/control_client.h"

namespace vqx::updater {
namespace {

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

}  // namespace

Result<AgentRelease> fetch_agent_release(const UpdaterLayout& layout) {
  auto pin = ControlClient::load_trust(layout.trust_file);
  if (pin.has_error()) return rejection("Updater trust reference is unavailable.");
  auto client = ControlClient::create(layout.api_origin, layout.connect_origin, std::move(*pin));
  if (client.has_error()) return rejection("Updater could not create a trusted service client.");
  // The client does not fetch the signed release catalog yet; until it does,
  // no release is known and nothing is installed.
  return rejection("Updater release metadata is unavailable.");
}

}  // namespace vqx::updater
