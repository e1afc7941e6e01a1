// The home directory of the user that runs the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vqx {

// The passwords-database entry of the effective user when its home is an
// absolute path; otherwise HOME when set and non-empty; otherwise nothing.
std::optional<std::filesystem::path> user_home_directory();

// The choice itself, for given database and environment values (null: absent).
std::optional<std::filesystem::path> choose_home_directory(const char* database_home, const char* environment_home);

}  // namespace vqx
