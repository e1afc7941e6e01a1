// The service client of an enrolled agent: its configuration's origins over
// the installed trust pin, which must be the pin the agent enrolled under.
// Every enrolled path opens its client here, so a pin replaced since
// enrollment is refused on each of them alike, before any request.
#pragma once

#include <filesystem>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"

namespace vqx {

struct ServiceSession {
  AgentConfig config;
  ControlClient client;
};

// Fails with kTrustPinMismatch when the installed pin names another key.
Result<ControlClient> open_enrolled_client(const AgentConfig& config, const std::filesystem::path& trust_file);

// The configuration of `state_directory` and its client.
Result<ServiceSession> open_service_session(const std::filesystem::path& state_directory,
                                            const std::filesystem::path& trust_file);

}  // namespace vqx
