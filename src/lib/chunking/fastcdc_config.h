// FastCdcConfig: the minimum, average and maximum chunk sizes of a chunker,
// and the one profile the system uses. Boundaries (and so deduplication
// between snapshots) depend on these values, the gear table and the masks;
// the profile identifier written into every manifest names that combination.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/result.h"

namespace vqx {

struct FastCdcConfig {
  std::uint64_t minimum = 0;
  std::uint64_t average = 0;
  std::uint64_t maximum = 0;
};

inline constexpr std::string_view kChunkingProfileId = "fastcdc-v2020-vqx-1m-v1";
inline constexpr FastCdcConfig kChunkingProfile{.minimum = 262'144, .average = 1'048'576, .maximum = 4'194'304};

inline constexpr std::string_view kChunkMinimumOutsideLimits = "minimum chunk size is outside FastCDC limits";
inline constexpr std::string_view kChunkAverageOutsideLimits = "average chunk size is outside FastCDC limits";
inline constexpr std::string_view kChunkMaximumOutsideLimits = "maximum chunk size is outside FastCDC limits";
inline constexpr std::string_view kChunkSizesNotIncreasing =
    "chunk sizes must increase from minimum to average to maximum";
inline constexpr std::string_view kChunkAverageNotPowerOfTwo =
    "average chunk size must be a power of two for stable masks";

// The checks in order, the first failure wins (InvalidInput with its message).
Result<void> validate_fastcdc_config(const FastCdcConfig& config);

}  // namespace vqx
