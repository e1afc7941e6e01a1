// Where the engine keeps a user's private state: the one rule that the
// engine, its helpers and the desktop application all follow, so that every
// program of the product names the same folder.
#pragma once

#include <filesystem>
#include <optional>

#include "error/result.h"

namespace vqx {

// The user's state base folder + agent identifier: XDG_STATE_HOME when it is
// an absolute path (tests and users move it so), else home + the system
// layout's state folder. Not created here.
Result<std::filesystem::path> default_state_directory();

// The choice itself, for a given home and XDG_STATE_HOME value (null: unset).
std::optional<std::filesystem::path> choose_state_directory(const std::optional<std::filesystem::path>& home,
                                                            const char* state_home);

}  // namespace vqx
