/*
 * Refuses chunk sizes that are out of range, out of order or unusable for the masks, before
 * chunk_reader builds a stream from them.
 */
#include "chunking/fastcdc_config.h"

namespace vqx {

Result<void> validate_fastcdc_config(const FastCdcConfig& config) {
  if (config.minimum < 64 || config.minimum > 1'048'576) return AgentError::invalid_input(kChunkMinimumOutsideLimits);
  if (config.average < 256 || config.average > 4'194'304) return AgentError::invalid_input(kChunkAverageOutsideLimits);
  if (config.maximum < 1'024 || config.maximum > 16'777'216) {
    return AgentError::invalid_input(kChunkMaximumOutsideLimits);
  }
  if (!(config.minimum < config.average && config.average < config.maximum)) {
    return AgentError::invalid_input(kChunkSizesNotIncreasing);
  }
  // A power of two has a single one-bit: 300 & 299 is 296, so 300 is refused.
  if ((config.average & (config.average - 1)) != 0) return AgentError::invalid_input(kChunkAverageNotPowerOfTwo);
  return ok();
}

}  // namespace vqx
