/*
 * Composes the per-user state path from the home directory and the agent identifier, without
 * creating or checking the folder on disk.
 */
#include "config/state_directory.h"

#include "platform/build_config.h"
#include "platform/user_home.h"

namespace vqx {

Result<std::filesystem::path> default_state_directory() {
  const auto home = user_home_directory();
  if (!home) return AgentError::invalid_input("VQX could not locate the user profile");
  return *home / "Library" / "Application Support" / std::string(build::kAgentIdentifier);
}

}  // namespace vqx
