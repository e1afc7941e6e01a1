/*
 * Decides whether a restart was asked for by examining one small file, first its metadata and then
 * its exact bytes. Only a missing file means "no request"; other deviations are errors, so a
 * damaged marker is not mistaken for an absent one.
 */
#include "updater/restart_marker.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "updater/coordinator_context.h"

namespace vqx::updater {
namespace {

constexpr std::string_view kMarkerContent = "restart-required\n";
constexpr off_t kMarkerLimit = 64;

}  // namespace

Result<bool> check_restart_marker(const std::filesystem::path& marker, unsigned owner_uid) {
  const auto status = link_status(marker);
  if (status.has_error()) {
    if (status.error().os_error() == ENOENT) return false;
    return coordinator_failure("Restart marker metadata is unavailable.");
  }
  const struct stat& st = *status;
  // The mode must be exactly 0600, so even the stricter 0400 is refused. An empty file fails the
  // size test.
  if (st.st_uid != owner_uid || !is_regular_status(st) || permission_bits(st) != 0600 || st.st_size < 1 ||
      st.st_size > kMarkerLimit) {
    return coordinator_failure("Restart marker ownership, permissions, or size are invalid.");
  }
  auto fd = open_for_reading(marker, FinalLink::Refuse);
  std::array<char, kMarkerLimit + 1> content{};
  // An open failure is carried into the read result, so both share one message below.
  auto read = fd.has_value() ? read_full(fd->get(), std::span<char>(content)) : Result<std::size_t>(fd.error());
  if (read.has_error()) return coordinator_failure("Restart marker contents are unavailable.");
  if (std::string_view(content.data(), *read) != kMarkerContent) {
    return coordinator_failure("Restart marker contents are invalid.");
  }
  return true;
}

}  // namespace vqx::updater
