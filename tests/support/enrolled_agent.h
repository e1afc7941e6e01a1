// An agent enrolled in-process against a running vqx-testservice, for tests
// of the service client: its configuration, its secret store (private files
// in a temporary folder, never the user's) and a client for its origins. The
// caller must already trust the service's CA (SSL_CERT_FILE).
#pragma once

#include <filesystem>
#include <memory>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "keychain/item_secret_store.h"
#include "support/testservice_process.h"

namespace vqx::test {

// A secret store kept in private files under `root`.
std::unique_ptr<SecretStore> secret_store_in(const std::filesystem::path& root);

// A client of the service's two origins that trusts its pin.
ControlClient service_client(const TestServiceProcess& service);

struct EnrolledAgent {
  AgentConfig config;
  std::unique_ptr<SecretStore> store;
};

// Enrolls with a fresh invitation; "config.json" goes into `state`, the
// secrets under `secrets`. Throws when enrollment fails.
EnrolledAgent enroll_agent(const TestServiceProcess& service, const std::filesystem::path& state,
                           const std::filesystem::path& secrets);

}  // namespace vqx::test
