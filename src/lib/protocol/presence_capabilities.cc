// The agent's presence capabilities.
#include "protocol/presence_capabilities.h"

#include <algorithm>
#include <array>
#include <utility>

#include "os/utc_time.h"
#include "product/build_config.h"
#include "protocol/base36.h"

namespace vqx {
namespace {

// Upper limit for the object counters; 1,000,000 is below 36^4 = 1,679,616, so a capped counter
// needs at most four base-36 digits.
constexpr std::uint64_t kObjectCountCap = 1'000'000;

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPhaseCodes = {{
    {"preflight", "pf"},
    {"scanning", "sc"},
    {"chunking", "ch"},
    {"resuming", "rs"},
    {"querying", "qy"},
    {"uploading", "up"},
    {"finalizing", "fn"},
    {"committing", "cm"},
    {"waiting-for-receipts", "wr"},
    {"verifying", "vf"},
    {"completed", "ok"},
    {"cancelled", "ca"},
}};

// source_index counts from 1, so 0 means no source has begun. A "failed" phase still reports as
// long as its source position is in range.
bool reports_progress(const PresenceProgress& p) {
  return p.phase != "idle" && p.source_count > 0 && p.source_index >= 1 && p.source_index <= p.source_count;
}

std::string capped(std::uint64_t n) { return base36(std::min(n, kObjectCountCap)); }

// Seconds since the epoch of the last progress, or 0 when absent, unreadable or before 1970.
std::uint64_t progress_seconds(const std::optional<std::string>& last_progress_at) {
  if (!last_progress_at) return 0;
  const auto time = parse_rfc3339(*last_progress_at);
  // A negative value must stop here, because the cast below would turn it into a huge unsigned
  // number.
  if (!time || time->seconds < 0) return 0;
  return static_cast<std::uint64_t>(time->seconds);
}

// Adds exactly seven words, a number the limit of 16 in agent_presence_capabilities depends on.
void add_progress(std::vector<std::string>& out, const PresenceProgress& p) {
  out.emplace_back("vqx-progress-v1");
  out.push_back("vqx-phase-" + std::string(progress_phase_code(p.phase)));
  out.push_back("vqx-src-" + base36(p.source_index) + "-" + base36(p.source_count));
  out.push_back("vqx-files-" + base36(p.files_scanned) + "-" + base36(p.total_files));
  // Bytes are sent as whole KiB, rounded down: 1023 bytes give 0 and 2048 give 2.
  out.push_back("vqx-b-" + base36(p.bytes_scanned / 1024) + "-" + base36(p.total_bytes / 1024) + "-" +
                base36(p.bytes_uploaded / 1024));
  out.push_back("vqx-o-" + capped(p.objects_prepared) + "-" + capped(p.total_objects) + "-" +
                capped(p.objects_uploaded) + "-" + capped(p.objects_reused));
  out.push_back("vqx-updated-" + base36(progress_seconds(p.last_progress_at)));
}

}  // namespace

// "idle" has no table entry and gets "id" from the fallback, just as an unknown phase does.
std::string_view progress_phase_code(std::string_view phase) {
  if (phase == "failed") return "er";
  for (const auto& [name, code] : kPhaseCodes) {
    if (name == phase) return code;
  }
  return "id";
}

// Numbers are written in base 36, so an interval of 1440 minutes becomes "vqx-schedule-140" (1296
// + 4 * 36).
std::vector<std::string> agent_presence_capabilities(bool repository_ready, std::uint32_t interval_minutes,
                                                     const std::optional<PresenceProgress>& progress,
                                                     std::optional<std::uint64_t> elapsed_seconds) {
  std::vector<std::string> out = {
      "rendezvous-v1",
      "vqx-schedule-" + base36(interval_minutes),
      "encrypted-objects-v1",
      "relay-upload-v1",
      "fleet-control-v1",
      "remote-directory-list-v1",
      "fleet-validation-v1",
      "vqx-agent-version-" + std::string(build::kAgentVersion),
  };
  if (!repository_ready) out.emplace_back("awaiting-repository-key-v1");
  if (progress && reports_progress(*progress)) add_progress(out, *progress);
  // Eight fixed words, the waiting word and seven progress words make 16, which leaves no room for
  // the elapsed time. With the repository ready there are 15, and it still fits.
  if (elapsed_seconds && out.size() < kPresenceCapabilitiesMax) {
    out.push_back("vqx-elapsed-" + base36(*elapsed_seconds));
  }
  return out;
}

}  // namespace vqx
