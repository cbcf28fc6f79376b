#include "decode/progress.h"

#include "control/extraction_state.h"

static_assert(__LDBL_MANT_DIG__ == 64, "the percentage needs 80-bit extended long double (64-bit mantissa)");

int32_t ProgressCount;

namespace {

const char LeftText[] = " % left to decompress.  ";
const char SkipText[] = " % left to \"SKIP\".  ";

}  // namespace

uint8_t FormatRealNoDecimals(long double value, char* out) {
  uint8_t length = 0;
  if (value < 0) {
    out[length++] = '-';
    value = -value;
  }
  if (!(value < 1e20L)) value = 1e20L - 1;  // keeps the digit count bounded; never reached here
  int e = 0;
  if (value >= 10) {
    while (value >= 10) {
      value /= 10;
      ++e;
    }
  } else if (value > 0 && value < 1) {
    while (value < 1) {
      value *= 10;
      --e;
    }
  }
  long double half = 0.5L;
  for (int i = 0; i < e; ++i) half /= 10;
  for (int i = 0; i > e; --i) half *= 10;
  value += half;
  if (value >= 10) {
    value /= 10;
    ++e;
  }
  if (e < 0) {
    out[0] = '0';  // a negative value this small shows as plain 0
    return 1;
  }
  for (int i = 0; i <= e; ++i) {
    int digit = int(value);
    out[length++] = char('0' + digit);
    value = (value - digit) * 10;
  }
  return length;
}

uint8_t FormatPercentLeft(int32_t done, int32_t size, char* out) {
  if (size == 0) {
    out[0] = '0';
    return 1;
  }
  // Taken as unsigned: the same as signed for every size below 2^31, and a
  // true percentage for the larger sizes, which count on modulo 2^32.
  long double left = 100.0L - (long double)uint32_t(done) / (long double)uint32_t(size) * 100.0L;
  return FormatRealNoDecimals(left, out);
}

void RefreshProgress() {
  IoCheck(ConsoleGotoXY(20, ConsoleWhereY()));
  char number[24];
  uint8_t length = FormatPercentLeft(State.EntryDone, State.EntrySize, number);
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(number), length));
  if (State.SkipEntry)
    IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(SkipText), sizeof SkipText - 1));
  else
    IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(LeftText), sizeof LeftText - 1));
  ProgressCount = 0;
  IoCheck(ConsoleClearEol());
}
