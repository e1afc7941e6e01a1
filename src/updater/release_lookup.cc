/*
 * Turns the layout's trust file and origins into the release to install, through the engine's
 * control client. The steps build on one another, and the first failure ends the lookup with that
 * step's own fixed text; the underlying cause is not passed on.
 */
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
  // The engine's own fetch, signature check and validation, against this
  // build's version: the updater believes no release a requester names.
  auto catalog = client->release_catalog();
  if (catalog.has_error()) return rejection("Updater could not verify signed release metadata.");
  // A fetch without an error can still hold no catalog, so this check must come before the double
  // dereference below.
  if (!catalog->has_value()) return rejection("Updater release metadata is unavailable.");
  const ProductRelease& agent = (*catalog)->products.agent;
  const ProductRelease& desktop = (*catalog)->products.desktop;
  return AgentRelease{agent.version, agent.sha256, agent.minimum_compatible_version, desktop.version,
                      desktop.sha256};
}

}  // namespace vqx::updater
