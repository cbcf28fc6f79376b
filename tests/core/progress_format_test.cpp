// The percentage left is formed in 80-bit extended arithmetic with a
// digit-by-digit rounding that is not plain round-half-up: base-2 effects
// make 37.5 come out as 37 and 10.5 as 10.
#include <gtest/gtest.h>

#include <string>

#include "decode/progress.h"

namespace {

std::string Real(long double v) {
  char out[32];
  return std::string(out, FormatRealNoDecimals(v, out));
}

std::string Left(int32_t done, int32_t size) {
  char out[32];
  return std::string(out, FormatPercentLeft(done, size, out));
}

TEST(ProgressFormat, RealsRoundDigitByDigit) {
  struct Case {
    long double value;
    const char* text;
  } cases[] = {
      {99.7L, "100"}, {0.4L, "0"},   {45.5L, "46"}, {87.5L, "88"}, {37.5L, "37"},
      {10.5L, "10"},  {100.0L, "100"}, {0.0L, "0"},  {0.5L, "1"},  {9.5L, "10"},
      {1.0L, "1"},    {0.25L, "0"},  {41.62L, "42"}, {5.0L, "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.value), c.text) << double(c.value);
}

TEST(ProgressFormat, PercentLeftOfAnEntry) {
  struct Case {
    int32_t done, size;
    const char* text;
  } cases[] = {
      {0, 4000, "100"}, {3599, 6165, "42"}, {5001, 200000, "97"},
      {5001, 10000, "50"}, {199500, 200000, "0"}, {1, 2, "50"},
  };
  for (const Case& c : cases) EXPECT_EQ(Left(c.done, c.size), c.text) << c.done << "/" << c.size;
}

// Sizes of 2^31 or more arrive negative as signed numbers; they still show
// the share of the entry left, never more than 100.
TEST(ProgressFormat, SizesOf2To31AndMoreShowTheirTrueShare) {
  EXPECT_EQ(Left(0, int32_t(0x80000000u)), "100");
  EXPECT_EQ(Left(0x40000000, int32_t(0x80000000u)), "50");
  EXPECT_EQ(Left(int32_t(0xC0000000u), -1), "25");
  EXPECT_EQ(Left(1000, -5), "100");
  EXPECT_EQ(Left(5, 0), "0");
}

}  // namespace
