#include "encode/block_parser.h"

#include <algorithm>

#include "encode/prefix_minima.h"
#include "encode/vector_forms.h"

namespace qrx::encode {

BlockParser::BlockParser(int extraLength)
    : long_(LongLength(extraLength)), length_(Block), distance_(Block), cost_(size_t(Block + long_) + 1) {}

// Costs from each position to the block's end, back to front, then the
// items front to back along the cheapest choices. Inlined into the two
// forms below.
[[gnu::always_inline]] inline void BlockParser::ParseBody(const uint8_t* v, int32_t n, ItemCursor& items) {
  uint16_t* cost = cost_.data();
  cost[n] = 0;
  for (int32_t k = n + 1; k <= n + long_; ++k) cost[k] = Beyond;
  // The costs themselves (next, next2, next3: those of k + 1, k + 2,
  // k + 3) are exact; the minima over k + 3 .. k + top that lengths
  // 3..top reach are kept relative to `base`, which moves up to k + 1's
  // cost at the start of every stretch of RebaseEvery positions. The costs
  // in reach of a position lie within a few hundred bits of each other and
  // a cost grows by at most 9 bits a position, so the minima stay far
  // inside 16 bits.
  constexpr int32_t RebaseEvery = 1 << 10;
  PrefixMinima minima(Beyond);
  int32_t base = 0;
  int32_t next = 0, next2 = Beyond, next3 = Beyond;
  for (int32_t k = n - 1; k >= 0;) {
    minima.Rebase(next - base);
    base = next;
    for (const int32_t stop = std::max(0, k - RebaseEvery + 1); k >= stop; --k) {
      int32_t here = next + LiteralBits;
      const int32_t length = length_[size_t(k)];
      if (length >= MinLength) {
        int32_t least = base + minima.Least(std::min(length, ShortMax));
        if (length >= long_) least = std::min<int32_t>(least, next3 + int16_t(uint16_t(cost[k + long_] - next3)));
        here = std::min(here, least + MatchBits);
      }
      cost[k] = uint16_t(here);
      minima.Push(next2 - base);
      next3 = next2;
      next2 = next;
      next = here;
    }
  }
  // The cursor in locals: stores through it could alias its own fields.
  uint8_t* out = items.out;
  uint64_t* const bits = items.bits;
  size_t count = items.count;
  for (int32_t k = 0; k < n;) {
    const int32_t length = length_[size_t(k)];
    const uint16_t want = uint16_t(cost[k] - MatchBits);
    int32_t take = 1;
    if (length >= MinLength) {
      if (length >= long_ && cost[k + long_] == want) {
        take = long_;
      } else {
        for (int32_t l = std::min(length, ShortMax); l >= MinLength; --l)
          if (cost[k + l] == want) {
            take = l;
            break;
          }
      }
    }
    if (take == 1) {
      *out++ = v[k];
    } else {
      const uint32_t item = MatchItem(distance_[size_t(k)], take, long_);
      out[0] = uint8_t(item);
      out[1] = uint8_t(item >> 8);
      out += 2;
      bits[count / 64] |= uint64_t(1) << (count % 64);
    }
    ++count;
    k += take;
  }
  items.out = out;
  items.count = count;
}

// The parse compiled twice, as the matcher's loop is (encode/encoder.cpp):
// for any x86-64 and for processors with AVX2 and BMI, chosen once. The
// same code, so the same items, in fewer instructions (the running minima
// without register copies).
void BlockParser::ParsePlain(const uint8_t* v, int32_t n, ItemCursor& items) { ParseBody(v, n, items); }

#if defined(QRX_ENCODE_WIDE)
__attribute__((target("avx2,bmi,bmi2,popcnt"))) void BlockParser::ParseWide(const uint8_t* v, int32_t n,
                                                                             ItemCursor& items) {
  ParseBody(v, n, items);
}
#endif

void BlockParser::Parse(const uint8_t* v, int32_t n, ItemCursor& items) {
#if defined(QRX_ENCODE_WIDE)
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  if (wide) return ParseWide(v, n, items);
#endif
  ParsePlain(v, n, items);
}

}  // namespace qrx::encode
