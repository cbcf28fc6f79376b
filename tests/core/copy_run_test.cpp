// CopyRun must behave exactly like memmove for every length and overlap the
// decoder can make (the window's matches copy upward, over their own source
// when they are longer than their distance) and touch nothing beyond its run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/copy_run.h"

namespace {

TEST(CopyRun, AgreesWithMemmoveForEveryLengthAndOverlap) {
  std::vector<uint8_t> base(1200);
  for (size_t i = 0; i < base.size(); ++i) base[i] = uint8_t(i * 131 + 7);
  for (size_t n = 0; n <= 300; ++n) {
    for (long shift : {-300L, -33L, -17L, -16L, -9L, -1L, 1L, 2L, 3L, 7L, 8L, 15L, 16L, 17L, 31L, 32L, 33L, 150L, 400L}) {
      std::vector<uint8_t> expected = base, actual = base;
      const size_t src = 400, dst = size_t(long(src) + shift);
      std::memmove(expected.data() + dst, expected.data() + src, n);
      CopyRun(actual.data() + dst, actual.data() + src, n);
      ASSERT_EQ(actual, expected) << "n " << n << " shift " << shift;
    }
  }
}

}  // namespace
