#include "product/user_state_directory.h"

#include <cstdlib>

#include "os/user_home.h"
#include "product/build_config.h"
#include "product/system_layout.h"

namespace vqx {

std::optional<std::filesystem::path> choose_state_directory(const std::optional<std::filesystem::path>& home,
                                                            const char* state_home) {
  const std::string identifier(build::kAgentIdentifier);
  // The base directory rules ignore a relative value, as if it were unset.
  if (state_home != nullptr && state_home[0] == '/') return std::filesystem::path(state_home) / identifier;
  if (!home) return std::nullopt;
  return *home / std::string(kSystemLayout.state_in_home) / identifier;
}

Result<std::filesystem::path> default_state_directory() {
  auto directory = choose_state_directory(user_home_directory(), std::getenv("XDG_STATE_HOME"));
  if (!directory) return AgentError::invalid_input("VQX could not locate the user profile");
  return std::move(*directory);
}

}  // namespace vqx
