#include "encode/block_parser.h"

#include <algorithm>
#include <emmintrin.h>

namespace qrx::encode {

BlockParser::BlockParser(int extraLength)
    : long_(LongLength(extraLength)), length_(Block), distance_(Block), cost_(size_t(Block + long_) + 1) {}

// Costs from each position to the block's end, back to front, then the
// items front to back along the cheapest choices.
void BlockParser::Parse(const uint8_t* v, int32_t n, ItemList& items) {
  uint16_t* cost = cost_.data();
  cost[n] = 0;
  for (int32_t k = n + 1; k <= n + long_; ++k) cost[k] = Beyond;
  // The costs of positions k + 3 .. k + 18 ride in two vectors of eight
  // (lane 0 of `low` is k + 3's), shifted by one lane per position; the
  // least among lengths 3..17 (lane 18 is never taken) is found without a
  // branch per length. Lanes hold costs modulo 2^16, compared relative to
  // k + 3's.
  const __m128i lengthsLow = _mm_setr_epi16(3, 4, 5, 6, 7, 8, 9, 10);
  const __m128i lengthsHigh = _mm_setr_epi16(11, 12, 13, 14, 15, 16, 17, 18);
  const __m128i none = _mm_set1_epi16(0x7FFF);
  __m128i low = _mm_set1_epi16(int16_t(Beyond)), high = low;
  int32_t next = 0, next2 = Beyond, next3 = Beyond;  // costs of k + 1, k + 2, k + 3
  for (int32_t k = n - 1; k >= 0; --k) {
    int32_t here = next + LiteralBits;
    const int32_t length = length_[size_t(k)];
    if (length >= MinLength) {
      const __m128i base = _mm_set1_epi16(int16_t(next3));
      const __m128i top = _mm_set1_epi16(int16_t(std::min(length, ShortMax)));
      const __m128i outLow = _mm_cmpgt_epi16(lengthsLow, top), outHigh = _mm_cmpgt_epi16(lengthsHigh, top);
      __m128i a = _mm_sub_epi16(low, base), b = _mm_sub_epi16(high, base);
      a = _mm_or_si128(_mm_andnot_si128(outLow, a), _mm_and_si128(outLow, none));
      b = _mm_or_si128(_mm_andnot_si128(outHigh, b), _mm_and_si128(outHigh, none));
      __m128i x = _mm_min_epi16(a, b);
      x = _mm_min_epi16(x, _mm_srli_si128(x, 8));
      x = _mm_min_epi16(x, _mm_srli_si128(x, 4));
      x = _mm_min_epi16(x, _mm_srli_si128(x, 2));
      int32_t least = next3 + int16_t(_mm_cvtsi128_si32(x));
      if (length >= long_) least = std::min<int32_t>(least, next3 + int16_t(uint16_t(cost[k + long_] - next3)));
      here = std::min(here, least + MatchBits);
    }
    cost[k] = uint16_t(here);
    high = _mm_or_si128(_mm_slli_si128(high, 2), _mm_srli_si128(low, 14));
    low = _mm_insert_epi16(_mm_slli_si128(low, 2), next2, 0);
    next3 = next2;
    next2 = next;
    next = here;
  }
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
    if (take == 1)
      items.Literal(v[k]);
    else
      items.Match(distance_[size_t(k)], take);
    k += take;
  }
}

}  // namespace qrx::encode
