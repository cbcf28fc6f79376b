// The light matcher of Fast and Normal: a match for every position from a
// few candidates, cheap enough to ask at every position.
//
// It keeps the latest positions for the hash of the first eight bytes
// (Ways8 of them), of the first four (Ways4) and of the first three
// (Ways3), newest first, as 16-bit absolute positions (a row is searched
// up to its first way out of reach; one that has gone stale without
// showing it merely names some other position within reach, whose bytes
// are compared like any candidate's), and carries the previous
// position's match on one byte, which is never shorter than that one was
// minus one. Where the carried match is already SearchBelow bytes or
// longer, the tables are not searched; the four-byte row is searched only
// while the best so far is under 6 bytes, the three-byte row only when
// nothing else came up.
//
// LightMatcher promises:
// - FindAndInsert gives a match that is real: its bytes agree over its whole
//   length, its distance is 1..min(Reach, p), and it is at most limit
//   long and never longer than its distance (it copies no byte it
//   produces). Length 0 means nothing of three bytes or more was found;
//   it is not the longest match, only the best among its candidates.
// - It reads v[p - min(Reach, p), p + limit) and, for whole words, up to
//   eight bytes beyond: the caller keeps eight bytes past the content
//   readable (a piece's Slack). Insert reads v[p, p + 8).
// - FindAndInsert(v, p, at, ...) leaves the tables as Insert(v, p, at)
//   does: a position skipped by the search still goes in by Insert.
// - A fresh matcher given the same bytes, positions and calls gives the
//   same matches: they depend on nothing else (which lets pieces be
//   worked on by any thread).
// - It never allocates: its tables (64 KiB at Fast, 144 KiB at Normal)
//   are part of the object, so make it on the heap.
//
// Everything is inline: FindAndInsert runs at every position, inside the
// parse's loop; it looks a position's three rows up once, for the search
// and for the position's entry alike.

#ifndef QRX_ENCODE_LIGHT_MATCHER_H
#define QRX_ENCODE_LIGHT_MATCHER_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "encode/item_rules.h"
#include "encode/match_length.h"
#include "encode/vector_forms.h"

#if defined(QRX_ENCODE_SSE2)
#include <emmintrin.h>
#endif

namespace qrx::encode {

template <int Ways8, int Ways4, int Ways3, int SearchBelow>
class LightMatcher {
 public:
  static constexpr int Bits8 = 12;
  static constexpr int Bits4 = 12;
  static constexpr int Bits3 = 12;
  static_assert((Ways8 & (Ways8 - 1)) == 0 && (Ways4 & (Ways4 - 1)) == 0 && (Ways3 & (Ways3 - 1)) == 0);

  // Position p (8 readable bytes there) at absolute position `at`.
  void Insert(const uint8_t* v, int32_t p, uint64_t at) {
    uint64_t x;
    std::memcpy(&x, v + p, 8);
    Put<Ways8>(Row8(x), uint16_t(at));
    Put<Ways4>(Row4(x), uint16_t(at));
    Put<Ways3>(Row3(x), uint16_t(at));
  }

  // The match at p, at most limit long (limit <= the bytes from p to the
  // end), that copies no byte it produces; `last` is the previous
  // position's. Length 0: none of MinLength or more. Then p enters the
  // tables, as Insert(v, p, at) would (its rows are looked up once for
  // both).
  [[gnu::always_inline]] Found FindAndInsert(const uint8_t* v, int32_t p, uint64_t at, int32_t limit, Found last) {
    uint64_t here;
    std::memcpy(&here, v + p, 8);
    uint16_t* const row8 = Row8(here);
    uint16_t* const row4 = Row4(here);
    uint16_t* const row3 = Row3(here);
    const Found found = Search(v, p, uint16_t(at), limit, last, here, row8, row4, row3);
    Put<Ways8>(row8, uint16_t(at));
    Put<Ways4>(row4, uint16_t(at));
    Put<Ways3>(row3, uint16_t(at));
    return found;
  }

 private:
  [[gnu::always_inline]] static Found Search(const uint8_t* v, int32_t p, uint16_t at, int32_t limit, Found last,
                                             uint64_t here, const uint16_t* row8, const uint16_t* row4,
                                             const uint16_t* row3) {
    const uint32_t reach = uint32_t(std::min(Reach, p));
    const uint8_t* const from = v + p;
    int32_t bestLength = 0, bestDistance = 0;
    if (last.length > MinLength) {
      const int32_t d = last.distance;
      const int32_t most = std::min(limit, d);
      const int32_t known = std::min(last.length - 1, most);
      bestLength = known + Agreeing(from - d + known, from + known, most - known);
      bestDistance = d;
    }
    if (limit < MinLength || bestLength >= std::min(limit, SearchBelow)) return Result(bestLength, bestDistance);
    // A candidate counts only when it is longer than the best so far: it
    // must agree on the byte just beyond (a candidate no farther than the
    // best is long cannot be longer, whatever its bytes there). A row's
    // ways go from the newest to the oldest, so the first out of reach
    // ends the row, as does a match of limit bytes, which none can beat
    // (tryAt returns false); one found before the search leaves the rows
    // alone.
    // The eight-way rows are swept without a branch per way: Worth gives
    // the ways before the first out of reach that agree on the byte beyond
    // the best as it stands, and only those are tried, in order. One that
    // disagrees cannot be longer than the best, nor than any better one
    // found after it, so the matches are those of trying every way. How
    // many ways of a row are in reach is as good as random, and a branch
    // on each way's reach was mispredicted about once a row (half of all
    // mispredictions). The three-byte row, two ways and searched after a
    // miss alone (see below), is probed way by way (swept, it came out
    // slower).
    // The lambdas are forced inline: left out of line at one row, the
    // probe made the compiler keep the best so far and the byte beyond in
    // memory for every probe (~10 % more instructions a position).
    uint8_t beyond = from[bestLength];
    auto tryAt = [&](uint32_t d) __attribute__((always_inline)) {
      const uint8_t* c = from - d;
      if (c[bestLength] != beyond) return true;
      uint64_t x;
      std::memcpy(&x, c, 8);
      const int32_t most = std::min(limit, int32_t(d));
      int32_t length = x != here ? std::countr_zero(x ^ here) / 8
                                 : 8 + CommonLength(c + 8, from + 8, std::max(0, most - 8));
      length = std::min(length, most);
      if (length > bestLength) {
        bestLength = length;
        bestDistance = int32_t(d);
        beyond = from[bestLength];
        return length < limit;
      }
      return true;
    };
    auto sweep = [&]<int Ways>(const uint16_t* row) __attribute__((always_inline)) {
      int16_t back[Ways];
      for (uint32_t m = Worth<Ways>(row, at, reach, from + bestLength, beyond, back); m != 0; m &= m - 1)
        if (!tryAt(uint32_t(-back[std::countr_zero(m)]))) break;
    };
    // Way by way, written out whole (no loop counter or end to keep).
    auto scan = [&]<int... W>(const uint16_t* row, std::integer_sequence<int, W...>) __attribute__((always_inline)) {
      auto probe = [&](uint16_t cand) __attribute__((always_inline)) {
        const uint32_t d = uint16_t(at - cand);
        return d - 1 < reach && tryAt(d);
      };
      (probe(row[W]) && ...);
    };
    if constexpr (Ways8 > 0) sweep.template operator()<Ways8>(row8);
    // The shorter rows are searched only where the best so far is short.
    // A candidate that beats 6 bytes is 7 long or more, and from 8 on the
    // eight-byte row holds it too, so only the rare one of exactly 7 is
    // lost; one that beats a match of three agrees on four bytes, which the
    // four-byte row has already looked for (about 2 % fewer instructions,
    // +0.005 % in size).
    if (bestLength < 6) sweep.template operator()<Ways4>(row4);
    if (bestLength < MinLength) scan(row3, std::make_integer_sequence<int, Ways3>());
    if (bestLength >= MinLength && bestLength == bestDistance && bestLength < limit) {
      ExtendByPeriod(v, p, bestDistance, int32_t(reach), limit, &bestLength, &bestDistance);
    }
    return Result(bestLength, bestDistance);
  }

  // CommonLength(a, b, limit), one word at a time with no byte loop: the
  // carried match mostly has a few bytes left to check, which one word
  // covers. Reads whole words up to eight bytes beyond a + limit and
  // b + limit (within the readable bytes past the content, see above).
  [[gnu::always_inline]] static int32_t Agreeing(const uint8_t* a, const uint8_t* b, int32_t limit) {
    for (int32_t n = 0;; n += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return std::min(n + std::countr_zero(x ^ y) / 8, limit);
      if (n + 8 >= limit) return limit;
    }
  }

  // A row's distances as steps back, back[w] = row[w] - at (-reach..-1)
  // for the ways in reach and 0 (which names p itself) for the others, and
  // the ways worth trying as bits (bit w for way w): those before the first
  // out of reach whose byte at past + back[w] (past: p + the best length)
  // is `beyond`. Steps back rather than distances, so that a gathered
  // byte's address is one addition. Eight ways at once with SSE2; no
  // branch in either form.
  template <int Ways>
  [[gnu::always_inline]] static uint32_t Worth(const uint16_t* row, uint16_t at, uint32_t reach, const uint8_t* past,
                                               uint8_t beyond, int16_t* back) {
#if defined(QRX_ENCODE_SSE2)
    if constexpr (Ways == 8) {
      const __m128i distances =
          _mm_sub_epi16(_mm_set1_epi16(int16_t(at)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
      // d - 1 < reach as unsigned numbers: both sides moved by 0x8000 and
      // compared as signed ones (d - 1 + 0x8000 is d + 0x7FFF).
      const __m128i inside = _mm_cmplt_epi16(_mm_add_epi16(distances, _mm_set1_epi16(0x7FFF)),
                                             _mm_set1_epi16(int16_t(int32_t(reach) - 0x8000)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(back),
                       _mm_and_si128(_mm_sub_epi16(_mm_setzero_si128(), distances), inside));
      // The bytes beyond, one a lane, gathered way by way: two bytes are
      // loaded straight into the lane (the one after is within the
      // readable bytes past the content) and the second masked off.
      __m128i bytes = _mm_setzero_si128();
      [&]<int... W>(std::integer_sequence<int, W...>) __attribute__((always_inline)) {
        ((bytes = _mm_insert_epi16(bytes, Load16(past + back[W]), W)), ...);
      }(std::make_integer_sequence<int, 8>());
      const __m128i agree = _mm_and_si128(
          inside, _mm_cmpeq_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0xFF)), _mm_set1_epi16(beyond)));
      const uint32_t in = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(inside, _mm_setzero_si128())));
      const uint32_t good = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(agree, _mm_setzero_si128())));
      return good & ((~in & (in + 1)) - 1);  // below the lowest way out of reach
    }
#endif
    uint32_t in = 0, good = 0;
    for (int w = 0; w < Ways; ++w) {
      const uint32_t dw = uint16_t(at - row[w]);
      const uint32_t inside = dw - 1 < reach;
      back[w] = int16_t(inside ? -int32_t(dw) : 0);
      in |= inside << w;
      good |= (inside & uint32_t(past[back[w]] == beyond)) << w;
    }
    return good & ((~in & (in + 1)) - 1);
  }

  // The two bytes at p as one number, in the processor's order (with SSE2,
  // little-endian: p[0] in the low byte).
  static int32_t Load16(const uint8_t* p) {
    uint16_t x;
    std::memcpy(&x, p, 2);
    return x;
  }

  static Found Result(int32_t length, int32_t distance) {
    return length >= MinLength ? Found{length, distance} : Found{};
  }

  // The newest position goes first in its row, the oldest drops out.
  template <int Ways>
  static void Put(uint16_t* row, uint16_t at) {
    if constexpr (Ways > 0) {
      if constexpr (Ways == 2 && std::endian::native == std::endian::little) {
        uint32_t r;  // row[w] in bits 16w.., so a shift moves every way up by one
        std::memcpy(&r, row, 4);
        r = r << 16 | at;
        std::memcpy(row, &r, 4);
      } else if constexpr (Ways == 4 && std::endian::native == std::endian::little) {
        uint64_t r;
        std::memcpy(&r, row, 8);
        r = r << 16 | at;
        std::memcpy(row, &r, 8);
      } else if constexpr (Ways == 8 && std::endian::native == std::endian::little) {
#if defined(QRX_ENCODE_SSE2)
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_insert_epi16(_mm_slli_si128(r, 2), at, 0));
#else
        uint64_t lo, hi;
        std::memcpy(&lo, row, 8);
        std::memcpy(&hi, row + 4, 8);
        hi = hi << 16 | lo >> 48;
        lo = lo << 16 | at;
        std::memcpy(row, &lo, 8);
        std::memcpy(row + 4, &hi, 8);
#endif
      } else {
        for (int w = Ways - 1; w > 0; --w) row[w] = row[w - 1];
        row[0] = at;
      }
    }
  }

  uint16_t* Row8(uint64_t x) { return &rows8_[size_t(Hash8(x)) * size_t(std::max(Ways8, 1))]; }
  uint16_t* Row4(uint64_t x) { return &rows4_[size_t(Hash4(x)) * Ways4]; }
  uint16_t* Row3(uint64_t x) { return &rows3_[size_t(Hash3(x)) * Ways3]; }

  static uint32_t Hash8(uint64_t x) { return uint32_t((x * 0x9E3779B97F4A7C15ull) >> (64 - Bits8)); }
  static uint32_t Hash4(uint64_t x) { return (uint32_t(x) * 2654435761u) >> (32 - Bits4); }
  static uint32_t Hash3(uint64_t x) { return ((uint32_t(x) & 0xFFFFFF) * 2654435761u) >> (32 - Bits3); }

  uint16_t rows8_[size_t(std::max(Ways8, 1)) << Bits8] = {};
  uint16_t rows4_[size_t(Ways4) << Bits4] = {};
  uint16_t rows3_[size_t(Ways3) << Bits3] = {};
};

}  // namespace qrx::encode

#endif
