#include "backup/cancel_marker.h"

#include <unistd.h>

#include "backup/backup_lock.h"
#include "config/state_directory.h"
#include "platform/fd_io.h"
#include "platform/file_layer.h"
#include "platform/utc_time.h"

namespace vqx::backup {

Result<void> create_cancel_marker(const std::filesystem::path& marker) {
  VQX_TRY(UniqueFd fd, create_exclusive(marker, 0600));
  const std::string now = format_rfc3339(utc_now());
  auto written = write_all(fd.get(), now);
  if (written.has_value()) written = sync_and_close(fd);
  // A marker whose time was not written in full is no marker: it would stop
  // the backup with an unreadable time, and it blocks the next request.
  if (written.has_error()) remove_cancel_marker(marker);
  return written;
}

void remove_cancel_marker(const std::filesystem::path& marker) { (void)::unlink(marker.c_str()); }

void clear_stale_cancel_marker(const std::filesystem::path& state_directory) {
  const auto lock = try_backup_process_lock(state_directory);
  if (lock.has_value() && lock.value()) remove_cancel_marker(state_directory / kCancelMarkerFileName);
}

}  // namespace vqx::backup
