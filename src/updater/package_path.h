// The one thing the updater takes from a requester: the path of a package
// that an engine downloaded into its own "updates" directory. The path is
// accepted only inside a user's home, through the engine's state directory,
// as a regular file nobody else can write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"

namespace vqx::updater {

struct PackageLocation {
  // The homes a package may lie in: nothing means every absolute home of the
  // passwords database (tests name their own).
  std::optional<std::vector<std::filesystem::path>> homes;
  std::string updates_segment;  // "/.local/state/<id>/updates/"
  std::string suffix;           // ".deb"
};

// The location the installed updater accepts, for this agent identifier.
PackageLocation installed_package_location();

inline constexpr std::string_view kPackageUnavailable = "Updater package is unavailable.";
inline constexpr std::string_view kPackagePathInvalid = "Updater package path is invalid.";
inline constexpr std::string_view kPackagePathUnsafe = "Updater package path or permissions are unsafe.";

// Success or one of the three messages above (as a Message error).
Result<void> validate_path(const std::filesystem::path& path, const PackageLocation& location);

// The absolute homes of the passwords database, without "/" itself.
std::vector<std::filesystem::path> passwords_database_homes();

}  // namespace vqx::updater
