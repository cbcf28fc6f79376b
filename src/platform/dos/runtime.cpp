// The 64-bit division the compiler calls on its own, which the 386 has no
// instruction for (the copies and clears are platform/portable/
// memory_functions.cpp). Built with the compiler's own pattern matching
// off, as the other functions the compiler calls.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Unsigned 64-bit division, one bit of the quotient a step; *rest takes
// the remainder. Division by 0 gives a quotient of all ones, as no caller
// divides by 0.
static uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* rest) {
  uint64_t q = 0, r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = r << 1 | (n >> bit & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t(1) << bit;
    }
  }
  if (rest != nullptr) *rest = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return DivideUnsigned(n, d, nullptr); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  DivideUnsigned(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  const bool negative = (n < 0) != (d < 0);
  const uint64_t q = DivideUnsigned(n < 0 ? 0 - uint64_t(n) : uint64_t(n), d < 0 ? 0 - uint64_t(d) : uint64_t(d), nullptr);
  return negative ? int64_t(0 - q) : int64_t(q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  DivideUnsigned(n < 0 ? 0 - uint64_t(n) : uint64_t(n), d < 0 ? 0 - uint64_t(d) : uint64_t(d), &r);
  return n < 0 ? int64_t(0 - r) : int64_t(r);
}

}  // extern "C"
