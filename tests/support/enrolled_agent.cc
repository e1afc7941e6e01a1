/*
 * Enrolls an agent inside the test process: a client pinned to the running service redeems a new
 * invitation, and the resulting secrets go into a file-backed store. Failed results become
 * exceptions, so a test stops at the step that failed.
 */
#include "support/enrolled_agent.h"

#include <stdexcept>

#include "config/agent_enrollment.h"
#include "os/file_secret_items.h"
#include "state/state_directory.h"
#include "support/testservice_admin.h"

namespace vqx::test {

std::unique_ptr<SecretStore> secret_store_in(const std::filesystem::path& root) {
  return std::make_unique<ItemSecretStore>(std::make_unique<FileSecretItems>(root, "test.identity.v1"));
}

ControlClient service_client(const TestServiceProcess& service) {
  auto pin = ControlClient::load_trust(service.trust_file());
  if (pin.has_error()) throw std::runtime_error("the service trust pin does not load");
  auto client = ControlClient::create(service.api_origin(), service.connect_origin(), std::move(pin).value());
  if (client.has_error()) throw std::runtime_error("no client for the service");
  return std::move(client).value();
}

EnrolledAgent enroll_agent(const TestServiceProcess& service, const std::filesystem::path& state,
                           const std::filesystem::path& secrets) {
  // The store has to exist before enrollment, which is handed a reference to it. The configuration
  // stays empty until enrollment succeeds, so a failure never returns a half-filled agent.
  EnrolledAgent agent{{}, secret_store_in(secrets)};
  auto client = service_client(service);
  auto config = enroll_as_agent(client, issue_service_invitation(service), *agent.store, StateDirectory(state).config_file());
  if (config.has_error()) throw std::runtime_error("enrollment failed: " + config.error().display());
  agent.config = std::move(config).value();
  return agent;
}

}  // namespace vqx::test
