#include "updater/restart_marker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "updater/coordinator_context.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kMarkerContent = "restart-required\n";
constexpr off_t kMarkerLimit = 64;

}  // namespace

Result<bool> check_restart_marker(const std::filesystem::path& marker, unsigned owner_uid) {
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return coordinator_failure("Restart marker metadata is unavailable.");
  }
  if (st.st_uid != owner_uid || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_size < 1 ||
      st.st_size > kMarkerLimit) {
    return coordinator_failure("Restart marker ownership, permissions, or size are invalid.");
  }
  UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::array<char, kMarkerLimit + 1> content{};
  auto read = fd.valid() ? read_full(fd.get(), std::span<char>(content)) : Result<std::size_t>(AgentError::io(errno));
  if (read.has_error()) return coordinator_failure("Restart marker contents are unavailable.");
  if (std::string_view(content.data(), *read) != kMarkerContent) {
    return coordinator_failure("Restart marker contents are invalid.");
  }
  return true;
}

}  // namespace vqx::updater
