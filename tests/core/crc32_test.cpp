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

// The short runs the decoder hands over at block and entry boundaries:
// every length 0..64 from every alignment of a 16-byte chunk, through both
// entry points, from a register that is not the preset.
TEST(Crc32, ShortRunsOfEveryLengthAtEveryAlignment) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data(16 + 64);
  for (auto& b : data) b = uint8_t(rng());
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length <= 64; ++length) {
      const uint8_t* p = data.data() + offset;
      uint32_t bytewise = 0xA5A5F00Fu;
      for (size_t i = 0; i < length; ++i) bytewise = UpdateCrc(p[i], bytewise);
      EXPECT_EQ(UpdateCrcRun(p, length, 0xA5A5F00Fu), bytewise) << "length " << length << " offset " << offset;
      EXPECT_EQ(UpdateCrcSliced(p, length, 0xA5A5F00Fu), bytewise) << "length " << length << " offset " << offset;
    }
  }
}

// The 64-bytes-per-step path (carry-less multiplication where the
// processor has it) and the table path agree on every length around their
// step sizes, from every alignment.
TEST(Crc32, LongRunsAgreeWithTheTablePath) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data(4200);
  for (auto& b : data) b = uint8_t(rng());
  const size_t lengths[] = {63, 64, 65, 79, 80, 127, 128, 129, 143, 191, 192, 255, 1000, 1007, 4096, 4199};
  for (size_t offset : {0, 1, 3, 8}) {
    for (size_t length : lengths) {
      if (offset + length > data.size()) continue;
      const uint8_t* p = data.data() + offset;
      uint32_t bytewise = 0x12345678u;
      for (size_t i = 0; i < length; ++i) bytewise = UpdateCrc(p[i], bytewise);
      EXPECT_EQ(UpdateCrcRun(p, length, 0x12345678u), bytewise) << "length " << length << " offset " << offset;
      EXPECT_EQ(UpdateCrcSliced(p, length, 0x12345678u), bytewise) << "length " << length;
    }
  }
  std::vector<uint8_t> zeros(1 << 16, 0), ones(1 << 16, 0xFF);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), FinishCrc(UpdateCrcSliced(zeros.data(), zeros.size(), ~0u)));
  EXPECT_EQ(Crc32(ones.data(), ones.size()), FinishCrc(UpdateCrcSliced(ones.data(), ones.size(), ~0u)));
}

#if defined(QRX_WIDE_CRC)
// The archiver's wide folds (256 bytes a step, then 64, then 16, then the
// last 1..15 bytes in a lane of their own) against the byte-by-byte register: every length 0..4096 from
// every alignment to a 64-byte line, so that each way through the steps
// and the tail meets every placement of the loads.
TEST(Crc32, WideFoldsAgreeWithTheTableAtEveryLengthAndAlignment) {
  if (!CrcRunsAreWide()) GTEST_SKIP() << "this processor has no AVX-512 carry-less multiplication";
  std::mt19937 rng(5);
  alignas(64) static uint8_t data[64 + 4096];
  for (auto& b : data) b = uint8_t(rng());
  for (size_t offset = 0; offset < 64; ++offset) {
    const uint8_t* p = data + offset;
    uint32_t bytewise = 0x9E3779B9u;  // the register after the first `length` bytes
    for (size_t length = 0; length <= 4096; ++length) {
      ASSERT_EQ(UpdateCrcRun(p, length, 0x9E3779B9u), bytewise) << "length " << length << " offset " << offset;
      if (length < 4096) bytewise = UpdateCrc(p[length], bytewise);
    }
  }
}
#endif

}  // namespace
