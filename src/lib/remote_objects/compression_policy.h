// CompressionPolicy: when a payload is stored zstd-compressed rather than as
// is. Compression must save at least the larger of a fixed byte count and a
// ratio of the input, so that barely-compressible data is not paid for twice
// (compressing now, decompressing on every restore).
#pragma once

#include <cstdint>

namespace vqx {

struct CompressionPolicy {
  std::uint64_t minimum_input_length = 0;    // shorter inputs are never compressed
  std::uint64_t minimum_savings_bytes = 0;
  std::int32_t zstd_level = 0;
  std::uint16_t minimum_savings_ratio = 0;   // basis points, at most 10,000
};

// The one policy used for chunks, segments, manifests and indexes.
inline constexpr CompressionPolicy kStandardCompressionPolicy{
    .minimum_input_length = 4096,
    .minimum_savings_bytes = 64,
    .zstd_level = 1,
    .minimum_savings_ratio = 200,
};

}  // namespace vqx
