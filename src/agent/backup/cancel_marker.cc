#include "agent/backup/cancel_marker.h"

#include <system_error>

#include "agent/backup/backup_lock.h"
#include "os/at_entry_identity.h"
#include "os/fd_io.h"
#include "os/file_layer.h"
#include "os/utc_time.h"

namespace vqx::backup {

Result<void> create_cancel_marker(const std::filesystem::path& marker, UtcTime now) {
  if (const auto status = link_status(marker); status.has_value() && is_directory_status(*status)) {
    remove_cancel_marker(marker);
  }
  VQX_TRY(UniqueFd fd, create_exclusive(marker, 0600));
  auto written = write_all(fd.get(), format_rfc3339(now));
  if (written.has_value()) written = sync_and_close(fd);
  // A marker whose time was not written in full is no marker: it would stop
  // the backup with an unreadable time, and it blocks the next request.
  if (written.has_error()) remove_cancel_marker(marker);
  return written;
}

void remove_cancel_marker(const std::filesystem::path& marker) {
  // A directory of that name is no marker, but left in place it would stop
  // every later marker from being created; remove_all takes it (and a link
  // only as a link).
  std::error_code ignored;
  std::filesystem::remove_all(marker, ignored);
}

void clear_stale_cancel_marker(const StateDirectory& state) {
  const auto lock = try_backup_process_lock(state);
  if (lock.has_value() && lock.value()) remove_cancel_marker(state.cancel_marker_file());
}

}  // namespace vqx::backup
