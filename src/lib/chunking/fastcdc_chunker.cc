#include "chunking/fastcdc_chunker.h"

#include <algorithm>
#include <bit>

#include "chunking/fastcdc_tables.h"

namespace vqx {
namespace {

// log2 of the average, rounded to the nearest integer (the average is a power of two once validated).
unsigned average_bits(std::uint64_t average) {
  const unsigned floor_bits = static_cast<unsigned>(std::bit_width(average) - 1);
  const std::uint64_t low = std::uint64_t{1} << floor_bits;
  // Round up when the average lies above the geometric midpoint low * sqrt(2); compare squares.
  const auto square = [](std::uint64_t v) { return static_cast<unsigned __int128>(v) * v; };
  return square(average) > 2 * square(low) ? floor_bits + 1 : floor_bits;
}

}  // namespace

FastCdcChunker::FastCdcChunker(const FastCdcConfig& config) : config_(config) {
  // Normalization level 1: a harder mask (one more bit) before the average, an easier one after.
  const unsigned bits = average_bits(config.average);
  mask_small_ = kFastCdcMasks[bits + 1];
  mask_large_ = kFastCdcMasks[bits - 1];
  mask_small_shifted_ = mask_small_ << 1;
  mask_large_shifted_ = mask_large_ << 1;
}

std::size_t FastCdcChunker::cut_point(std::span<const std::uint8_t> data) const {
  const std::size_t n = data.size();
  if (n <= config_.minimum) return n;
  const std::size_t center = n >= config_.average ? config_.average : n;
  const std::size_t limit = std::min<std::size_t>(config_.maximum, n);
  const std::uint8_t* bytes = data.data();
  const std::uint64_t* gear = kFastCdcGear.data();
  const std::uint64_t* gear_shifted = kFastCdcGearShifted.data();

  // Two bytes per step. The hash starts at zero at the minimum size and carries on unchanged when
  // the masks switch. A hit on the even byte p ends the chunk before p; on the odd byte, after it.
  std::uint64_t hash = 0;
  std::size_t index = config_.minimum / 2;
  for (; index < center / 2; ++index) {
    const std::size_t p = index * 2;
    hash = (hash << 2) + gear_shifted[bytes[p]];
    if ((hash & mask_small_shifted_) == 0) return p;
    hash += gear[bytes[p + 1]];
    if ((hash & mask_small_) == 0) return p + 1;
  }
  for (; index < limit / 2; ++index) {
    const std::size_t p = index * 2;
    hash = (hash << 2) + gear_shifted[bytes[p]];
    if ((hash & mask_large_shifted_) == 0) return p;
    hash += gear[bytes[p + 1]];
    if ((hash & mask_large_) == 0) return p + 1;
  }
  return limit;
}

}  // namespace vqx
