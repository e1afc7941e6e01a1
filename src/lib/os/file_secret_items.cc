/*
 * Keeps each secret in a file of its own inside one service folder. Reading checks the path with
 * lstat, then checks the opened descriptor again, so the file that was judged is the file that is
 * read. Writing restricts both folders to the owner, fills a temporary and renames it over the
 * item. A missing item is an empty optional when read and a success when removed.
 */
#include "os/file_secret_items.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/private_file.h"
#include "os/stale_temporaries.h"
#include "os/unique_fd.h"
#include "os/user_home.h"
#include "product/build_config.h"

namespace vqx {
namespace {

// Items are 32-byte secrets; anything much larger is not one of ours.
constexpr std::size_t kMaxItemBytes = 4096;

Result<SecretBytes> read_item(const std::filesystem::path& path, const struct stat& link_status) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return AgentError::io(errno, {"open", path.string()});
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return AgentError::io(errno, {"fstat", path.string()});
  if (!is_private_regular(opened) || !same_file(opened, link_status)) {
    return AgentError::io(EPERM, {"check secret item", path.string()});
  }
  // The spare byte tells a file of exactly 4096 bytes from a longer one: 4097 bytes read gives
  // EFBIG instead of a silently cut secret.
  SecretBytes bytes(kMaxItemBytes + 1);
  VQX_TRY(const std::size_t used, read_full(fd.get(), bytes.span()));
  if (used > kMaxItemBytes) return AgentError::io(EFBIG, {"read", path.string()});
  bytes.truncate(used);
  return bytes;
}

}  // namespace

FileSecretItems::FileSecretItems(std::filesystem::path root, std::string service)
    : root_(std::move(root)), folder_(root_ / service) {}

Result<std::optional<SecretBytes>> FileSecretItems::read(std::string_view account) {
  const auto path = folder_ / account;
  struct stat link_status {};
  if (::lstat(path.c_str(), &link_status) != 0) {
    if (errno == ENOENT) return std::optional<SecretBytes>();
    return AgentError::io(errno, {"lstat", path.string()});
  }
  if (!is_private_regular(link_status)) return AgentError::io(EPERM, {"check secret item", path.string()});
  VQX_TRY(SecretBytes bytes, read_item(path, link_status));
  return std::optional<SecretBytes>(std::move(bytes));
}

Result<void> FileSecretItems::write(std::string_view account, std::span<const std::uint8_t> bytes) {
  VQX_RETURN_IF_ERROR(create_private_directory(root_));
  // create_private_directory restricts only the last folder of its path, so the root needs its own
  // call before this one.
  VQX_RETURN_IF_ERROR(create_private_directory(folder_));
  // write_and_replace creates this name with O_EXCL, so a leftover would fail the save with
  // EEXIST; hence the unlink. It lies in the item's own folder because a rename cannot cross file
  // systems.
  const auto temporary = folder_ / save_temporary_name(account);
  (void)::unlink(temporary.c_str());
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = write_and_replace(temporary, folder_ / account, {view});
  // Never leave a stray copy of a secret behind.
  if (written.has_error()) (void)::unlink(temporary.c_str());
  return written;
}

Result<void> FileSecretItems::remove(std::string_view account) {
  const auto path = folder_ / account;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AgentError::io(errno, {"unlink", path.string()});
  return ok();
}

Result<std::filesystem::path> default_secret_items_root() {
  const std::string identifier(build::kAgentIdentifier);
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is passed over, and the home folder decides instead.
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home) / identifier / "keychain";
  const auto home = user_home_directory();
  if (!home) return AgentError::invalid_input("VQX could not locate the user profile");
  return *home / ".local" / "share" / identifier / "keychain";
}

}  // namespace vqx
