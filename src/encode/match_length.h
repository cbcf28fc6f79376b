// What every matcher of the encoder is built from: the length two stretches
// of the buffer have in common, the longer match a period may give, the
// hashes of a position's first bytes, and what a search yields.
//
// All of it is inline: these run at every position of every level, inside
// the matchers' loops.
//
// Buffers: a pointer and a limit name bytes the caller guarantees readable;
// nothing here reads beyond them (the matchers that read whole words past a
// limit say so themselves). Positions are indices into one buffer of the
// virtual sequence ("0000", then the content).

#ifndef QRX_ENCODE_MATCH_LENGTH_H
#define QRX_ENCODE_MATCH_LENGTH_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace qrx::encode {

// No position: what the matchers' tables hold where there is none. It lies
// below the lowest position any search looks at (p - 4096 for p >= 0), so
// a search stops at it like at a position out of reach.
inline constexpr int32_t NoPosition = std::numeric_limits<int32_t>::min() / 2;

// A match found at a position: its length and distance (1..4096). Length 0
// means nothing of three bytes or more.
struct Found {
  int32_t length = 0;
  int32_t distance = 0;
};

// The length of the common prefix of a[0, limit) and b[0, limit), at most
// limit (limit >= 0). Reads no byte at or beyond a + limit or b + limit;
// a and b may overlap in any way.
inline int32_t CommonLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + std::countr_zero(x ^ y) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// A match at p cut short by its own distance `period` (the bytes repeat
// with that period): tries multiples of the period within `reach` (the
// largest first, then halving, while such a multiple could still beat
// *length), each at most limit long and never longer than its distance.
// The first that beats *length sets *length and *distance and returns
// true; otherwise nothing changes. Reads v[p - reach, p + limit).
inline bool ExtendByPeriod(const uint8_t* v, int32_t p, int32_t period, int32_t reach, int32_t limit,
                           int32_t* length, int32_t* distance) {
  for (int32_t k = std::min(reach / period, (limit + period - 1) / period); k >= 2; k /= 2) {
    const int32_t d = k * period;
    const int32_t most = std::min(limit, d);
    if (most <= *length) break;
    const int32_t got = CommonLength(v + p - d, v + p, most);
    if (got > *length) {
      *length = got;
      *distance = d;
      return true;
    }
  }
  return false;
}

// Multiplicative hashes of the first four and the first three bytes at p,
// Bits bits wide (1..32). Hash4 reads p[0, 4), Hash3 p[0, 3).
template <int Bits>
inline uint32_t Hash4(const uint8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return (x * 2654435761u) >> (32 - Bits);
}

template <int Bits>
inline uint32_t Hash3(const uint8_t* p) {
  uint32_t x = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return (x * 2654435761u) >> (32 - Bits);
}

}  // namespace qrx::encode

#endif
