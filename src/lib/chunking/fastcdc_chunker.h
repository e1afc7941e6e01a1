// FastCdcChunker: the cut-point search of FastCDC 2020 with normalized
// chunking level 1, for one validated configuration. Pure: it finds where the
// next chunk ends in the bytes it is given and keeps no state between calls.
#pragma once

#include <cstdint>
#include <span>

#include "chunking/fastcdc_config.h"

namespace vqx {

class FastCdcChunker {
 public:
  // `config` must have passed validate_fastcdc_config.
  explicit FastCdcChunker(const FastCdcConfig& config);

  // Length of the chunk that starts at data[0]. The caller hands in every byte it holds, at least
  // the maximum chunk size unless the file ends sooner, so that boundaries do not depend on how
  // the file was read. Data of at most the minimum size is one whole chunk.
  std::size_t cut_point(std::span<const std::uint8_t> data) const;

  const FastCdcConfig& config() const { return config_; }
  std::uint64_t small_mask() const { return mask_small_; }
  std::uint64_t large_mask() const { return mask_large_; }

 private:
  FastCdcConfig config_;
  std::uint64_t mask_small_;
  std::uint64_t mask_large_;
  std::uint64_t mask_small_shifted_;
  std::uint64_t mask_large_shifted_;
};

}  // namespace vqx
