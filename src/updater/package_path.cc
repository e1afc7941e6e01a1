#include "updater/package_path.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "os/at_entry_identity.h"
#include "os/file_layer.h"
#include "product/build_config.h"
#include "product/system_layout.h"
#include "text/concat.h"
#include "updater/update_exchange.h"

namespace vqx::updater {
namespace {

// Short paths cannot hold a home, the state segment and a package name; the
// floor keeps "/" + segment tricks out before any other rule runs.
constexpr std::size_t kShortestPackagePath = 51;

AgentError rejection(std::string_view message) { return AgentError::message(std::string(message)); }

// The '/'-separated names of an absolute path ("" for "//" or a trailing "/").
std::vector<std::string> path_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = text.find('/', start);
    names.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

bool plain_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// A home usable as a prefix: absolute, not "/", and written plainly (no
// "//", ".", ".." or trailing "/"), so its text is the folder the walk opens.
bool plain_home(const std::filesystem::path& home) {
  const std::string& text = home.native();
  if (text.size() < 2 || text[0] != '/') return false;
  for (const auto& name : path_names(text)) {
    if (!plain_name(name)) return false;
  }
  return true;
}

std::optional<PasswordsEntry> login_account_for(const std::string& text, uid_t sender,
                                                const PackageLocation& location) {
  const LoginUidRange range = login_uid_range(location.login_defs);
  std::optional<PasswordsEntry> chosen;
  for (auto& entry : passwords_database(location)) {
    if (entry.uid < range.first || entry.uid > range.last || !plain_home(entry.home)) continue;
    if (sender != 0 && entry.uid != sender) continue;
    // Root names a package of the login user in whose home it lies.
    if (sender == 0 && !text.starts_with(entry.home.native() + "/")) continue;
    if (!chosen || entry.home.native().size() > chosen->home.native().size()) chosen = std::move(entry);
  }
  return chosen;
}

// Inside the home, as "<anything>/<id>/updates/<name><suffix>", every name plain.
bool well_placed(const std::string& text, const std::filesystem::path& home, const PackageLocation& location) {
  const std::string prefix = home.native() + "/";
  if (text.size() < kShortestPackagePath || !text.starts_with(prefix)) return false;
  for (const auto& name : path_names(std::string_view(text).substr(prefix.size() - 1))) {
    if (!plain_name(name)) return false;
  }
  const std::size_t last_slash = text.rfind('/');
  const std::string_view folder = std::string_view(text).substr(0, last_slash + 1);
  const std::string_view name = std::string_view(text).substr(last_slash + 1);
  return folder.size() >= prefix.size() - 1 + location.updates_segment.size() &&
         folder.ends_with(location.updates_segment) && name.size() > location.suffix.size() &&
         name.ends_with(location.suffix);
}

AgentError walk_failure(int error) {
  // A link where a folder or the package should be is refused as unsafe;
  // anything missing or unreadable is unavailable.
  return rejection(error == ELOOP || error == ENOTDIR ? kPackagePathUnsafe : kPackageUnavailable);
}

Result<UniqueFd> open_folder_at(int parent, const std::string& name) {
  auto folder = open_entry_at(parent, name, true);
  if (folder.has_error()) return walk_failure(folder.error().os_error());
  return folder;
}

bool owned_by(int fd, uid_t uid) {
  const auto status = descriptor_status(fd);
  return status.has_value() && status->st_uid == uid;
}

bool acceptable_package(const struct stat& status, uid_t uid) {
  return entry_kind_of(status) == EntryKind::RegularFile && status.st_uid == uid &&
         !group_or_others_may_write(status);
}

// Opens the package folder by folder from "/", following no link. The home
// and every folder below it must belong to the account, so the walk never
// looks into anything the account could not have made.
Result<UniqueFd> open_package(const std::string& text, const PasswordsEntry& account) {
  const std::size_t home_depth = path_names(account.home.native()).size();
  const std::vector<std::string> names = path_names(text);
  auto root = open_directory("/");
  if (root.has_error()) return rejection(kPackageUnavailable);
  UniqueFd folder = std::move(root).value();
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    VQX_TRY(folder, open_folder_at(folder.get(), names[i]));
    if (i + 1 >= home_depth && !owned_by(folder.get(), account.uid)) return rejection(kPackagePathUnsafe);
  }
  const auto status = entry_status_at(folder.get(), names.back());
  if (status.has_error()) return walk_failure(status.error().os_error());
  const struct stat& seen = *status;
  if (!acceptable_package(seen, account.uid)) return rejection(kPackagePathUnsafe);
  // Non-blocking, so a FIFO swapped in after the status call cannot stall the open.
  auto opened_package = open_entry_at(folder.get(), names.back(), false);
  if (opened_package.has_error()) return walk_failure(opened_package.error().os_error());
  UniqueFd package = std::move(opened_package).value();
  const auto package_status = descriptor_status(package.get());
  if (package_status.has_error()) return rejection(kPackageUnavailable);
  const struct stat& opened = *package_status;
  if (!same_file(opened, seen) || !acceptable_package(opened, account.uid)) {
    return rejection(kPackagePathUnsafe);
  }
  return package;
}

std::optional<uid_t> uid_value(std::string_view text) {
  uid_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<PasswordsEntry> passwords_database(const PackageLocation& location) {
  return location.passwords_file ? passwords_entries_of_file(*location.passwords_file) : passwords_entries_of_system();
}

LoginUidRange login_uid_range(const std::filesystem::path& login_defs) {
  LoginUidRange range;
  std::ifstream in(login_defs);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    std::string value;
    if (!(words >> key >> value)) continue;
    const auto number = uid_value(value);
    if (!number) continue;
    if (key == "UID_MIN") range.first = *number;
    if (key == "UID_MAX") range.last = *number;
  }
  return range;
}

PackageLocation installed_package_location() {
  PackageLocation location;
  location.updates_segment = concat({"/", build::kAgentIdentifier, "/updates/"});
  location.suffix = std::string(kSystemLayout.package_extension);
  return location;
}

Result<UniqueFd> validate_path(const std::filesystem::path& path, uid_t sender, const PackageLocation& location) {
  const std::string& text = path.native();
  if (has_control_character(text)) return rejection(kPackagePathInvalid);
  if (!path.is_absolute()) return rejection(kPackageUnavailable);
  const auto account = login_account_for(text, sender, location);
  if (!account || !well_placed(text, account->home, location)) return rejection(kPackagePathUnsafe);
  return open_package(text, *account);
}

}  // namespace vqx::updater
