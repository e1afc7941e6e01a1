// ServiceSession: the service client of an enrolled agent, opened from its
// state directory: the enrollment configuration, the installed trust pin,
// the check that the pin is the one the agent enrolled under, and the client
// over the configuration's origins. Every enrolled path opens its client
// here, so a pin replaced since enrollment is refused on each of them alike,
// before the secret store or the service is used.
#pragma once

#include <filesystem>

#include "client/control_client.h"
#include "config/agent_config.h"
#include "error/result.h"
#include "os/env.h"
#include "state/state_directory.h"

namespace vqx {

struct ServiceSession {
  AgentConfig config;
  ControlClient client;

  // Fails as the configuration's load does, as the trust file's load does,
  // or with kTrustPinMismatch when the installed pin names another key.
  // The client dates its requests and judges what the service signed on the
  // Env's clock.
  static Result<ServiceSession> open(Env& env, const StateDirectory& state, const std::filesystem::path& trust_file);
};

}  // namespace vqx
