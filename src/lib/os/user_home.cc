#include "os/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vqx {

std::optional<std::filesystem::path> choose_home_directory(const char* database_home, const char* environment_home) {
  if (database_home != nullptr && database_home[0] == '/') return std::filesystem::path(database_home);
  if (environment_home != nullptr && environment_home[0] != '\0') return std::filesystem::path(environment_home);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_home_directory() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const char* database_home = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    database_home = found->pw_dir;
  }
  return choose_home_directory(database_home, std::getenv("HOME"));
}

}  // namespace vqx
