// The block parser's look at the costs just ahead of a position: for
// position k, the costs of k + 3 .. k + 17 (the ends of matches of 3..17
// bytes), and the least of them over the lengths a match allows, found
// without a branch per length.
//
// Costs are kept modulo 2^16; Least compares them as signed 16-bit
// differences from a base, which is exact as long as the costs compared
// lie within 2^15 - 1 bits of it (the parser's lie within 18 positions of
// each other, a few hundred bits at most).
//
// Two forms with the same results to the bit: SseCostLanes, two SSE2
// vectors of eight lanes (where the compiler targets SSE2), and
// PlainCostLanes, portable C++. CostLanes is the one the parser uses;
// both are visible so that a test can hold one against the other.
//
// Both promise, for a fresh object made with `fill` and then any sequence
// of Push calls: Least(base, top) (MinLength <= top <= ShortMax) is the
// least of int16_t(uint16_t(cost(k + l) - base)) over l = MinLength..top,
// where cost(k + l) is the (l - 2)-th newest value pushed, or `fill` when
// fewer were pushed. Neither allocates nor reads memory beyond the object.
//
// Everything is inline: the parser asks at every position with a match.

#ifndef QRX_ENCODE_COST_LANES_H
#define QRX_ENCODE_COST_LANES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/item_rules.h"

namespace qrx::encode {

class PlainCostLanes {
 public:
  explicit PlainCostLanes(uint16_t fill) { lanes_.fill(fill); }

  int32_t Least(int32_t base, int32_t top) const {
    int32_t least = 0x7FFF;
    for (int32_t l = MinLength; l <= top; ++l)
      least = std::min<int32_t>(least, int16_t(uint16_t(lanes_[size_t(l - MinLength)] - uint16_t(base))));
    return least;
  }

  // The cost of k + 2, as the parser moves on from k to k - 1.
  void Push(int32_t cost) {
    for (size_t i = lanes_.size() - 1; i > 0; --i) lanes_[i] = lanes_[i - 1];
    lanes_[0] = uint16_t(cost);
  }

 private:
  std::array<uint16_t, ShortMax - MinLength + 1> lanes_;  // lane i: cost of k + 3 + i
};

#if defined(__SSE2__)
class SseCostLanes {
 public:
  explicit SseCostLanes(uint16_t fill) : low_(_mm_set1_epi16(int16_t(fill))), high_(low_), masks_(&Masks()) {}

  // Lanes beyond top get the largest difference, 0x7FFF, which never
  // wins (lane 18 of `high_` is never taken: top <= 17): the maximum with
  // top's mask, 0x7FFF beyond it and the least difference up to it.
  int32_t Least(int32_t base, int32_t top) const {
    const __m128i from = _mm_set1_epi16(int16_t(base));
    const __m128i* mask = masks_->lanes[size_t(top)];
    __m128i a = _mm_max_epi16(_mm_sub_epi16(low_, from), _mm_load_si128(mask));
    __m128i b = _mm_max_epi16(_mm_sub_epi16(high_, from), _mm_load_si128(mask + 1));
    __m128i x = _mm_min_epi16(a, b);
    x = _mm_min_epi16(x, _mm_srli_si128(x, 8));
    x = _mm_min_epi16(x, _mm_srli_si128(x, 4));
    x = _mm_min_epi16(x, _mm_srli_si128(x, 2));
    return int16_t(_mm_cvtsi128_si32(x));
  }

  // Every lane moves up by one (lane 0 of `high_` takes lane 7 of `low_`),
  // the cost comes into lane 0 of `low_`.
  void Push(int32_t cost) {
    high_ = _mm_or_si128(_mm_slli_si128(high_, 2), _mm_srli_si128(low_, 14));
    low_ = _mm_insert_epi16(_mm_slli_si128(low_, 2), cost, 0);
  }

 private:
  // For each top (0..ShortMax; those below MinLength unused), the masks of
  // lengths 3..10 and 11..18: 0x7FFF beyond top, -0x8000 up to it.
  struct MaskTable {
    alignas(16) __m128i lanes[ShortMax + 1][2];
  };
  static const MaskTable& Masks() {
    static const MaskTable table = [] {
      MaskTable t;
      for (int32_t top = 0; top <= ShortMax; ++top) {
        alignas(16) int16_t lanes[16];
        for (int32_t i = 0; i < 16; ++i) lanes[i] = MinLength + i > top ? int16_t(0x7FFF) : int16_t(-0x8000);
        t.lanes[top][0] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        t.lanes[top][1] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 8));
      }
      return t;
    }();
    return table;
  }

  __m128i low_;   // lane i: cost of k + 3 + i
  __m128i high_;  // lane i: cost of k + 11 + i
  const MaskTable* masks_;
};

using CostLanes = SseCostLanes;
#else
using CostLanes = PlainCostLanes;
#endif

}  // namespace qrx::encode

#endif
