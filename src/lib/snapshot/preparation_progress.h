// PreparationProgress: one progress event of a snapshot preparation, and the
// running counters a preparation keeps to fill them. The observer that
// receives the events may refuse one; its error ends the preparation.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "error/result.h"

namespace vqx {

inline constexpr std::string_view kPhasePreflight = "preflight";
inline constexpr std::string_view kPhaseResuming = "resuming";
inline constexpr std::string_view kPhaseScanning = "scanning";
inline constexpr std::string_view kPhaseChunking = "chunking";
inline constexpr std::string_view kPhaseFinalizing = "finalizing";

struct PreparationProgress {
  std::string_view phase;  // one of the phase constants above
  std::uint64_t files_scanned = 0;
  std::uint64_t bytes_scanned = 0;
  std::uint64_t objects_prepared = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  bool resumed_preparation = false;

  friend bool operator==(const PreparationProgress&, const PreparationProgress&) = default;
};

using ProgressObserver = std::function<Result<void>(const PreparationProgress&)>;

// a + b, held at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The counters of a running preparation and the observer they are reported to
// (none: events are dropped).
struct ProgressState {
  std::uint64_t files_scanned = 0;
  std::uint64_t bytes_scanned = 0;
  std::uint64_t objects_prepared = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  const ProgressObserver* observer = nullptr;

  Result<void> emit(std::string_view phase) const;
};

// Sends one event to the observer, if there is one.
Result<void> report_progress(const ProgressObserver* observer, const PreparationProgress& event);

}  // namespace vqx
