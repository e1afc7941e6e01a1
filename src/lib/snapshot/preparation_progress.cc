/*
 * Builds progress events from running counters and hands them to an optional observer, with an
 * addition for counters that must not wrap.
 */
#include "snapshot/preparation_progress.h"

#include <limits>

namespace vqx {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares the room left first, as a + b could wrap: with a one below the maximum and b at 3,
  // room is 1 and the maximum is returned.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Result<void> ProgressState::emit(std::string_view phase) const {
  return report_progress(observer, PreparationProgress{
                                       .phase = phase,
                                       .files_scanned = files_scanned,
                                       .bytes_scanned = bytes_scanned,
                                       .objects_prepared = objects_prepared,
                                       .total_files = total_files,
                                       .total_bytes = total_bytes,
                                   });
}

Result<void> report_progress(const ProgressObserver* observer, const PreparationProgress& event) {
  // A missing or empty observer counts as success; an error from the observer goes back to the
  // caller, which can stop the work.
  if (observer == nullptr || !*observer) return ok();
  return (*observer)(event);
}

}  // namespace vqx
