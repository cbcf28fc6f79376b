// The block parser's running minima of the costs just ahead of a position:
// for position k, the least cost among k + 3 .. k + top for every top in
// 3..17 (the ends of matches of 3..top bytes, which all cost the same),
// kept ready so that a match asks for one lane and nothing is reduced.
//
// Moving from k to k - 1 adds one cost in front of every window: lane j
// (the windows of lengths 3..3 + j) becomes the least of the new cost and
// what lane j - 1 held. So a push is one shift and one minimum, and the
// least for a top is lane top - 3 as it stands.
//
// Values are signed 16-bit numbers, compared as they are: the parser
// keeps its costs relative to a base near them and moves the base on now
// and then (Rebase), so that they never leave the 16-bit range.
//
// Two forms with the same results to the bit: SsePrefixMinima, two SSE2
// vectors of eight lanes (where the compiler targets SSE2), and
// PlainPrefixMinima, portable C++. PrefixMinima is the one the parser
// uses; both are visible so that a test can hold one against the other.
//
// Both promise, for a fresh object made with `fill` and then any sequence
// of Push and Rebase calls: Least(top) (MinLength <= top <= ShortMax) is
// the least of v(l) over l = MinLength..top, where v(l) is the
// (l - 2)-th newest value pushed, or `fill` when fewer were pushed, less
// the deltas of every Rebase made after it went in. The caller keeps every
// value so moved within int16_t. Neither allocates nor reads memory beyond
// the object.
//
// Everything is inline: the parser pushes at every position and asks at
// every position with a match.

#ifndef QRX_ENCODE_PREFIX_MINIMA_H
#define QRX_ENCODE_PREFIX_MINIMA_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "encode/item_rules.h"
#include "encode/vector_forms.h"

#if defined(QRX_ENCODE_SSE2)
#include <emmintrin.h>
#endif

namespace qrx::encode {

class PlainPrefixMinima {
 public:
  explicit PlainPrefixMinima(int16_t fill) { least_.fill(fill); }

  int32_t Least(int32_t top) const { return least_[size_t(top - MinLength)]; }

  // The cost of k + 2, as the parser moves on from k to k - 1.
  void Push(int32_t value) {
    const int16_t v = int16_t(value);
    for (size_t i = least_.size() - 1; i > 0; --i) least_[i] = std::min(least_[i - 1], v);
    least_[0] = v;
  }

  // Every value held, less delta.
  void Rebase(int32_t delta) {
    for (int16_t& l : least_) l = int16_t(l - delta);
  }

 private:
  std::array<int16_t, ShortMax - MinLength + 1> least_;  // lane i: least of k + 3 .. k + 3 + i
};

#if defined(QRX_ENCODE_SSE2)
class SsePrefixMinima {
 public:
  explicit SsePrefixMinima(int16_t fill) : low_(_mm_set1_epi16(fill)), high_(low_) {}

  // The lanes go out to memory and the one asked for comes back: a load
  // the stores forward, cheaper than any reduction in registers.
  int32_t Least(int32_t top) const {
    alignas(16) int16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low_);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), high_);
    return lanes[size_t(top - MinLength)];
  }

  // Every lane moves up by one (lane 0 of `high_` takes lane 7 of `low_`)
  // and takes the least of itself and the value, which goes into lane 0
  // of `low_` (lane 7 of `high_`, length 18, is never asked for).
  void Push(int32_t value) {
    const __m128i v = _mm_set1_epi16(int16_t(value));
    high_ = _mm_min_epi16(_mm_or_si128(_mm_slli_si128(high_, 2), _mm_srli_si128(low_, 14)), v);
    low_ = _mm_min_epi16(_mm_insert_epi16(_mm_slli_si128(low_, 2), value, 0), v);
  }

  void Rebase(int32_t delta) {
    const __m128i d = _mm_set1_epi16(int16_t(delta));
    low_ = _mm_sub_epi16(low_, d);
    high_ = _mm_sub_epi16(high_, d);
  }

 private:
  __m128i low_;   // lane i: least of k + 3 .. k + 3 + i
  __m128i high_;  // lane i: least of k + 3 .. k + 11 + i
};

using PrefixMinima = SsePrefixMinima;
#else
using PrefixMinima = PlainPrefixMinima;
#endif

}  // namespace qrx::encode

#endif
