#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/crc32.h"

namespace {

TEST(Crc32, StandardTableAndCheckValues) {
  EXPECT_EQ(CrcTable[0], 0u);
  EXPECT_EQ(CrcTable[1], 0x77073096u);
  EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("abc"), 3), 0x352441C2u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// The eight-bytes-per-step run must agree with the byte-by-byte register for
// every length and alignment, and when a sequence is folded in pieces.
TEST(Crc32, RunsAgreeWithBytewiseSteps) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(300);
  for (auto& b : data) b = uint8_t(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; offset + length <= data.size(); length += 7) {
      uint32_t bytewise = 0xFFFFFFFFu;
      for (size_t i = 0; i < length; ++i) bytewise = UpdateCrc(data[offset + i], bytewise);
      EXPECT_EQ(UpdateCrcRun(data.data() + offset, length, 0xFFFFFFFFu), bytewise);
      size_t half = length / 3;
      uint32_t pieces = UpdateCrcRun(data.data() + offset, half, 0xFFFFFFFFu);
      pieces = UpdateCrcRun(data.data() + offset + half, length - half, pieces);
      EXPECT_EQ(pieces, bytewise);
    }
  }
}

}  // namespace
