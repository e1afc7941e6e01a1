// Enrolling this Mac as an agent: the service binds a new device identity to
// the invitation's repository, its secrets go to the secret store and the
// enrollment's record to "config.json". A failure leaves no identity behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"
#include "secrets/secret_store.h"

namespace vqx {

Result<AgentConfig> enroll_as_agent(ControlClient& client, std::string_view invitation, SecretStore& store,
                                 const std::filesystem::path& config_path);

}  // namespace vqx
