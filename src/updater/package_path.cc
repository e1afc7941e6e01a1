#include "updater/package_path.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/at_entry_identity.h"
#include "platform/build_config.h"
#include "platform/concat.h"
#include "platform/system_layout.h"

namespace vqx::updater {
namespace {

// Short paths cannot hold a home, the state segment and a package name; the
// floor keeps "/" + segment tricks out before any other rule runs.
constexpr std::size_t kShortestPackagePath = 51;

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

bool inside_a_home(std::string_view text, const std::vector<std::filesystem::path>& homes) {
  for (const auto& home : homes) {
    std::string prefix = home.lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix.size() <= 1) continue;
    prefix += '/';
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

bool in_updates_directory(std::string_view text, const std::vector<std::filesystem::path>& homes,
                          const PackageLocation& location) {
  return inside_a_home(text, homes) && text.find(location.updates_segment) != std::string_view::npos;
}

}  // namespace

std::vector<std::filesystem::path> passwords_database_homes() {
  std::vector<std::filesystem::path> homes;
  ::setpwent();
  while (const struct passwd* entry = ::getpwent()) {
    if (entry->pw_dir != nullptr && entry->pw_dir[0] == '/' && entry->pw_dir[1] != '\0') {
      homes.emplace_back(entry->pw_dir);
    }
  }
  ::endpwent();
  return homes;
}

PackageLocation installed_package_location() {
  PackageLocation location;
  location.updates_segment = concat({"/", kSystemLayout.state_in_home, "/", build::kAgentIdentifier, "/updates/"});
  location.suffix = std::string(kSystemLayout.package_extension);
  return location;
}

Result<void> validate_path(const std::filesystem::path& path, const PackageLocation& location) {
  const auto status = link_status(path);
  if (status.has_error()) return rejection(kPackageUnavailable);
  const struct stat& own = *status;

  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return rejection(kPackagePathInvalid);
  const std::string canonical(resolved);
  std::free(resolved);

  const std::vector<std::filesystem::path> homes = location.homes ? *location.homes : passwords_database_homes();
  const std::string& given = path.native();
  const bool safe = path.is_absolute() && given.size() >= kShortestPackagePath &&
                    in_updates_directory(given, homes, location) &&
                    in_updates_directory(canonical, homes, location) && given.ends_with(location.suffix) &&
                    S_ISREG(own.st_mode) && (own.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!safe) return rejection(kPackagePathUnsafe);
  return ok();
}

}  // namespace vqx::updater
