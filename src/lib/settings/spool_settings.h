// SpoolSettings: how much room a backup's preparation may take in the spool
// at once ("spool-settings.json"). New objects beyond the ceiling (or beyond
// the free space less the reserve) are sent to the target in segments during
// the walk and removed from the spool. Absent: 2 GiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/result.h"
#include "text/json_value.h"

namespace vqx {

inline constexpr std::string_view kSpoolSettingsSchema = "vqx.agent-spool-settings.v1";
inline constexpr std::size_t kSpoolSettingsLimit = 4096;
inline constexpr std::uint64_t kDefaultSpoolCeilingMiB = 2048;
inline constexpr std::uint64_t kLeastSpoolCeilingMiB = 8;  // above the largest object, so segments make progress

struct SpoolSettings {
  std::string schema{kSpoolSettingsSchema};
  std::uint64_t ceiling_mib = kDefaultSpoolCeilingMiB;

  // InvalidInput "VQX spool settings are invalid" below 8 MiB or above 2^40 MiB.
  Result<void> validate() const;
  std::uint64_t ceiling_bytes() const { return ceiling_mib * 1'048'576; }
  static std::optional<SpoolSettings> from_json(const JsonValue& document);
  std::string to_json() const;

  friend bool operator==(const SpoolSettings&, const SpoolSettings&) = default;
};

Result<SpoolSettings> load_spool_settings(const std::filesystem::path& path);
Result<void> save_spool_settings(const std::filesystem::path& path, const SpoolSettings& settings);

}  // namespace vqx
