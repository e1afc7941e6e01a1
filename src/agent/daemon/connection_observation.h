// The observations of the service that run-once, check-service and the
// daemon use, and the rules by which a failed or successful contact is
// written into the runtime status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.h"
#include "keychain/item_secret_store.h"
#include "os/env.h"
#include "settings/runtime_status.h"
#include "state/state_directory.h"

namespace vqx::daemon {

inline constexpr std::string_view kCompatibilityCompatible = "compatible";
inline constexpr std::string_view kCompatibilityLegacy = "legacy-v1";
inline constexpr std::string_view kTrustPinMismatch = "The installed VQX trust pin does not match this enrollment";

struct ConnectionObservation {
  std::uint64_t ready_targets = 0;
  std::string compatibility;
};

// An enrolled Mac's contact: directory, compatibility, presence, a waiting
// repository key, targets; records the contact in "status.json". Any error
// leaves "status.json" untouched.
// The secret store and the clock come from `env`.
Result<ConnectionObservation> observe_connection(Env& env, const StateDirectory& state,
                                                 const std::filesystem::path& trust_file);
// The same with the given secret store.
Result<ConnectionObservation> observe_connection(Env& env, const StateDirectory& state,
                                                 const std::filesystem::path& trust_file, SecretStore& store);

// Fetches and verifies the directory and compatibility policy at the default
// origins, records the contact in "status.json" and returns the
// compatibility text. Any error leaves "status.json" untouched.
Result<std::string> observe_public_service(Env& env, const StateDirectory& state,
                                           const std::filesystem::path& trust_file);

// Writes a failed contact into "status.json"; a save error is ignored.
void record_connection_failure(const StateDirectory& state, bool enrolled, const AgentError& error);

// 0 to 30 seconds, fixed per device, so that Macs do not retry in step.
std::uint32_t connection_retry_jitter(const StateDirectory& state);

// The state, message and error after a successful contact. A failed backup
// stays visible; a running backup keeps its own state and message.
void apply_successful_connection_status(AgentRuntimeStatus& status, std::string_view phase, bool repository_ready,
                                        std::uint64_t ready_targets);

}  // namespace vqx::daemon
