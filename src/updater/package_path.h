// The one thing the updater takes from a requester: the path of a package
// that an engine downloaded into its own "updates" directory. The request is
// bound to its sender: the package must lie in the sender's own home (root
// may name any login user's), below "<id>/updates/" of the engine's state
// directory, as a regular file of that user that nobody else can write. The
// path is resolved once, folder by folder, without following any link, and
// what it names is judged and later copied through the one descriptor that
// walk opened, so nothing swapped in behind a checked name is ever read.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "os/passwords_database.h"
#include "os/unique_fd.h"

namespace vqx::updater {

struct PackageLocation {
  // The passwords database: nothing means the system's (through the name
  // service); tests name a scratch file of their own.
  std::optional<std::filesystem::path> passwords_file;
  // Where UID_MIN and UID_MAX of login accounts are read (defaults 1000 and
  // 60000 when the file or a setting is missing).
  std::filesystem::path login_defs = "/etc/login.defs";
  std::string updates_segment;  // "/<id>/updates/"
  std::string suffix;           // ".deb"
};

// The location the installed updater accepts, for this agent identifier.
PackageLocation installed_package_location();

inline constexpr std::string_view kPackageUnavailable = "Updater package is unavailable.";
inline constexpr std::string_view kPackagePathInvalid = "Updater package path is invalid.";
inline constexpr std::string_view kPackagePathUnsafe = "Updater package path or permissions are unsafe.";

// Checks the path that `sender` (a uid taken from the connection) asked for
// and opens the package read-only; every later check and the copy use this
// descriptor. Failure: one of the three messages above (as a Message error).
Result<UniqueFd> validate_path(const std::filesystem::path& path, uid_t sender, const PackageLocation& location);

// The entries of the passwords database `location` names.
std::vector<PasswordsEntry> passwords_database(const PackageLocation& location);

// UID_MIN and UID_MAX of login accounts.
struct LoginUidRange {
  uid_t first = 1000;
  uid_t last = 60000;
};
LoginUidRange login_uid_range(const std::filesystem::path& login_defs);

}  // namespace vqx::updater
