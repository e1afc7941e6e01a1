// The tables of FastCDC 2020 (unseeded): the gear table indexed by byte value,
// its copy shifted left by one bit for the even byte of each pair, and the
// normalized-chunking masks indexed by their number of one-bits. Chunk
// boundaries, and so deduplication between snapshots, depend on every bit of
// these values; the chunking profile identifier names them.
#pragma once

#include <array>
#include <cstdint>

namespace vqx {

extern const std::array<std::uint64_t, 256> kFastCdcGear;
extern const std::array<std::uint64_t, 256> kFastCdcGearShifted;
extern const std::array<std::uint64_t, 26> kFastCdcMasks;

}  // namespace vqx
