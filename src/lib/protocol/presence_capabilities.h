// What an agent announces about itself in its presence: a fixed vocabulary of
// capability words, the backup schedule, the version, whether the repository
// key has arrived, and a compact digest of a running backup's progress. The
// announcement itself is ControlClient::announce_with_progress; the progress
// comes in as plain counters so the words do not depend on the engine's state
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace vqx {

inline constexpr std::uint32_t kAnnounceIntervalMinMinutes = 15;
inline constexpr std::uint32_t kAnnounceIntervalMaxMinutes = 10080;
inline constexpr std::size_t kPresenceCapabilitiesMax = 16;

inline constexpr std::string_view kAnnounceIntervalInvalid = "VQX Agent cannot announce an invalid backup interval";
inline constexpr std::string_view kPresencePrepareFailed = "VQX could not prepare agent presence";

// The counters of a running backup that the presence words carry.
struct PresenceProgress {
  std::string phase{"idle"};
  std::uint32_t source_index = 0;
  std::uint32_t source_count = 0;
  std::uint64_t files_scanned = 0;
  std::uint64_t total_files = 0;
  std::uint64_t bytes_scanned = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t objects_prepared = 0;
  std::uint64_t total_objects = 0;
  std::uint64_t objects_uploaded = 0;
  std::uint64_t objects_reused = 0;
  std::uint64_t bytes_uploaded = 0;
  std::optional<std::string> last_progress_at;
};

// The two-letter code of a progress phase ("id" for any phase not listed).
std::string_view progress_phase_code(std::string_view phase);

// The capability list in its fixed order. The elapsed-time entry is added only
// while the list has room for it (at most 16 entries before it).
std::vector<std::string> agent_presence_capabilities(bool repository_ready, std::uint32_t interval_minutes,
                                                     const std::optional<PresenceProgress>& progress,
                                                     std::optional<std::uint64_t> elapsed_seconds);

}  // namespace vqx
