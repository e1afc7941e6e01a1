/*
 * Pins the chunker's tables, masks, cut points and size checks to fixed values, because any change
 * in them would move chunk boundaries for the same data. The tables are compared with text files
 * from the test data folder. Cut points are tried only where the outcome follows from the size
 * limits: input no longer than the minimum, and input that never produces a hit.
 */
#include "chunking/fastcdc_chunker.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <string>
#include <vector>

#include "chunking/fastcdc_config.h"
#include "chunking/fastcdc_tables.h"

namespace vqx {
namespace {

std::vector<std::uint64_t> read_table(const std::string& name) {
  std::ifstream in(std::string(VQX_TEST_DATA_DIR) + "/format/" + name);
  std::vector<std::uint64_t> values;
  for (std::string line; std::getline(in, line);) {
    // Values are parsed as hexadecimal; `stoull` throws on a line that does not start with a
    // number, which fails the test.
    if (!line.empty() && line[0] != '#') values.push_back(std::stoull(line, nullptr, 16));
  }
  return values;
}

TEST(FastCdcTables, GearTableIsTheUnseededFastCdc2020Table) {
  const auto expected = read_table("fastcdc-2020-gear.txt");
  // The size is asserted first because the loop indexes `expected` up to 255, one entry for each
  // byte value.
  ASSERT_EQ(expected.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(kFastCdcGear[i], expected[i]) << i;
    // The shift is done in 64 bits, so the top bit of an entry is dropped.
    EXPECT_EQ(kFastCdcGearShifted[i], expected[i] << 1) << i;
  }
  // Two literals in the code hold the table even if the data file were changed along with it.
  EXPECT_EQ(kFastCdcGear[0], 0x3b5d3c7d207e37dcull);
  EXPECT_EQ(kFastCdcGear[3], 0xeacf8e4e19fdcca7ull);
}

TEST(FastCdcTables, MaskTableHasItsIndexAsBitCount) {
  const auto expected = read_table("fastcdc-2020-masks.txt");
  ASSERT_EQ(expected.size(), 26u);
  for (std::size_t i = 0; i < 26; ++i) {
    EXPECT_EQ(kFastCdcMasks[i], expected[i]) << i;
    // Entries below 5 are compared with the file only; the bit count rule is checked from 5 to 25.
    if (i >= 5) {
      EXPECT_EQ(std::popcount(kFastCdcMasks[i]), static_cast<int>(i)) << i;
    }
  }
}

TEST(FastCdcChunker, ProfileUsesTheFixedMasks) {
  const FastCdcChunker chunker(kChunkingProfile);
  // The small mask has 21 set bits and the large one 19, all of them shared with the small mask,
  // so the large mask is the easier one to meet.
  EXPECT_EQ(chunker.small_mask(), 0x0000d91767537000ull);
  EXPECT_EQ(chunker.large_mask(), 0x0000d91707537000ull);
  EXPECT_EQ(chunker.small_mask() << 1, 0x0001b22ecea6e000ull);
  EXPECT_EQ(chunker.large_mask() << 1, 0x0001b22e0ea6e000ull);
}

TEST(FastCdcChunker, DataUpToTheMinimumIsOneChunk) {
  const FastCdcChunker chunker(kChunkingProfile);
  std::vector<std::uint8_t> data(kChunkingProfile.minimum, 0x5a);
  EXPECT_EQ(chunker.cut_point(data), data.size());
  EXPECT_EQ(chunker.cut_point(std::span(data).first(1)), 1u);
  // Empty input gives a cut of 0, so a loop that advances by the cut point has to stop when no
  // data is left.
  EXPECT_EQ(chunker.cut_point({}), 0u);
}

TEST(FastCdcChunker, WithoutAHitTheChunkEndsAtTheMaximum) {
  // Constant bytes drive the gear hash into a cycle that never meets either mask.
  const FastCdcChunker chunker(kChunkingProfile);
  for (std::uint8_t value : {0x00, 0x41, 0xff}) {
    // The five extra bytes show that the cut comes from the maximum and not from the end of the
    // data.
    const std::vector<std::uint8_t> data(kChunkingProfile.maximum + 5, value);
    EXPECT_EQ(chunker.cut_point(data), kChunkingProfile.maximum) << int{value};
  }
}

struct ConfigCase {
  FastCdcConfig config;
  std::string_view message;  // empty: accepted
};

// Values sit right at the edges: a minimum of 63 or 1'048'577 is out of range, while 64 and
// 1'048'576 pass that check. Equal neighbouring sizes count as not increasing. 1'000'000 lies
// properly between its neighbours, so only the power-of-two check can reject it.
TEST(FastCdcConfig, ChecksRunInOrderAndTheFirstFailureWins) {
  const ConfigCase cases[] = {
      {{262'144, 1'048'576, 4'194'304}, ""},
      {{64, 256, 1'024}, ""},
      {{63, 256, 1'024}, kChunkMinimumOutsideLimits},
      {{1'048'577, 256, 1'024}, kChunkMinimumOutsideLimits},
      {{64, 255, 1'024}, kChunkAverageOutsideLimits},
      {{64, 4'194'305, 1'024}, kChunkAverageOutsideLimits},
      {{64, 256, 1'023}, kChunkMaximumOutsideLimits},
      {{64, 256, 16'777'217}, kChunkMaximumOutsideLimits},
      {{1'048'576, 1'048'576, 4'194'304}, kChunkSizesNotIncreasing},
      {{262'144, 4'194'304, 4'194'304}, kChunkSizesNotIncreasing},
      {{262'144, 1'000'000, 4'194'304}, kChunkAverageNotPowerOfTwo},
      // Minimum out of range and not increasing: the range check comes first.
      {{2'000'000, 1'048'576, 4'194'304}, kChunkMinimumOutsideLimits},
  };
  for (const auto& c : cases) {
    const auto result = validate_fastcdc_config(c.config);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << c.config.minimum << " " << c.config.average << " " << c.config.maximum;
    } else {
      // Asserted, not expected, because the next lines read the error, which exists only on
      // failure.
      ASSERT_TRUE(result.has_error()) << c.message;
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(result.error().display(), c.message);
    }
  }
}

TEST(FastCdcConfig, ProfileIsValidAndNamed) {
  EXPECT_TRUE(validate_fastcdc_config(kChunkingProfile).has_value());
  EXPECT_EQ(kChunkingProfileId, "fastcdc-v2020-vqx-1m-v1");
}

}  // namespace
}  // namespace vqx
