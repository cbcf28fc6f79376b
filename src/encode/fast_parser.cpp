#include "encode/fast_parser.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "encode/item_rules.h"
#include "encode/match_length.h"

namespace qrx::encode {
namespace {

// How many candidates of the same four bytes a search looks at, newest
// first, where an item starts. The depth is what buys the size: on the
// text corpus 4, 8, 16 and 32 came to about 6.2, 4.0, 2.9 and 2.3 % above
// best, at ever lower speed.
constexpr int Depth = 16;
// The look one position ahead: only after a match shorter than LookBelow
// (a longer one is seldom beaten by a literal and a match), and through
// fewer candidates (more found no more there).
constexpr int32_t LookBelow = 8;
constexpr int LookDepth = 4;
constexpr int Bits4 = 14;  // heads of the four-byte chains
constexpr int Bits3 = 14;  // the latest position of each three-byte hash

// After SparseAfter literals in a row, every second position is searched,
// then every fourth, then every eighth (data that does not repeat).
constexpr int32_t SparseAfter = 64;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

inline uint32_t Hash4(uint64_t x) { return (uint32_t(x) * 2654435761u) >> (32 - Bits4); }
inline uint32_t Hash3(uint64_t x) { return ((uint32_t(x) & 0xFFFFFF) * 2654435761u) >> (32 - Bits3); }

// The matcher: hash chains over the four-byte hash (a head per hash, a link
// per position of the last Reach), and the latest position of each
// three-byte hash for matches of three bytes. Positions are kept as 16
// bits: a link older than Reach has been overwritten by a newer position,
// so a walk that meets a link that does not lead further back stops there;
// a stale head or three-byte entry merely names some position whose bytes
// are compared like any candidate's.
class Matcher {
 public:
  explicit Matcher(const uint8_t* v) : v_(v) {}

  // Position p (eight readable bytes there) goes into the tables.
  void Insert(int32_t p) {
    const uint64_t x = Load64(v_ + p);
    uint16_t& head = heads_[Hash4(x)];
    links_[p & (Reach - 1)] = head;
    head = uint16_t(p);
    latest3_[Hash3(x)] = uint16_t(p);
  }

  // The longest match at p among the candidates (up to Candidates
  // positions of the chain), at most limit long and never longer than its
  // distance; `rep` is the distance of the last match (0 for none), tried
  // first: text repeats at the distance it just used. Length 0: nothing
  // of MinLength or more.
  template <int Candidates>
  [[gnu::always_inline]] Found Search(int32_t p, int32_t limit, int32_t rep) const {
    if (limit < MinLength) return Found{};
    const int32_t reach = std::min(Reach, p);
    const uint64_t here = Load64(v_ + p);
    int32_t bestLength = 0, bestDistance = 0;
    if (rep > 0 && rep <= reach) {
      bestLength = LengthAt(p, rep, here, limit);
      bestDistance = rep;
      // As long as any short match can be, and not cut by its distance.
      if (bestLength >= std::min(limit, ShortMax + 1) && bestLength < rep) return Found{bestLength, bestDistance};
    }
    // The walk goes by the candidates' positions, so that each step is one
    // load from the last; a link that does not lead further back ends it.
    const uint16_t p16 = uint16_t(p);
    uint16_t cand = heads_[Hash4(here)];
    int32_t d = uint16_t(p16 - cand);
    for (int n = Candidates; n > 0 && uint32_t(d - 1) < uint32_t(reach); --n) {
      // Only a candidate that agrees one byte past the best so far can beat it.
      if (d > bestLength && v_[p - d + bestLength] == v_[p + bestLength]) {
        const int32_t length = LengthAt(p, d, here, limit);
        if (length > bestLength) {
          bestLength = length;
          bestDistance = d;
          if (length >= limit) break;
        }
      }
      cand = links_[cand & (Reach - 1)];
      const int32_t next = uint16_t(p16 - cand);
      if (next <= d) break;
      d = next;
    }
    if (bestLength < MinLength) {
      d = uint16_t(uint16_t(p) - latest3_[Hash3(here)]);
      if (uint32_t(d - 1) < uint32_t(reach)) {
        const int32_t length = LengthAt(p, d, here, limit);
        if (length > bestLength) {
          bestLength = length;
          bestDistance = d;
        }
      }
    }
    // A run or a short period: the match is cut by its own distance, and a
    // multiple of that distance copies further.
    if (bestLength >= MinLength && bestLength == bestDistance && bestLength < limit)
      ExtendByPeriod(v_, p, bestDistance, reach, limit, &bestLength, &bestDistance);
    return bestLength >= MinLength ? Found{bestLength, bestDistance} : Found{};
  }

 private:
  // The length of the match at p at distance d, at most min(limit, d);
  // `here` holds the eight bytes at p.
  [[gnu::always_inline]] int32_t LengthAt(int32_t p, int32_t d, uint64_t here, int32_t limit) const {
    const uint8_t* c = v_ + p - d;
    const uint64_t x = Load64(c) ^ here;
    const int32_t most = std::min(limit, d);
    const int32_t length =
        x != 0 ? std::countr_zero(x) / 8 : 8 + CommonLength(c + 8, v_ + p + 8, std::max(0, most - 8));
    return std::min(length, most);
  }

  const uint8_t* const v_;
  uint16_t heads_[size_t(1) << Bits4] = {};
  uint16_t links_[Reach] = {};
  uint16_t latest3_[size_t(1) << Bits3] = {};
};

}  // namespace

ItemList FastParse(const Piece& piece, int extraLength) {
  ItemList items(extraLength);
  const uint8_t* const v = piece.bytes.get();
  auto owned = std::make_unique<Matcher>(v);
  Matcher& matcher = *owned;
  const int32_t longLength = LongLength(extraLength);
  // The length a match found may be taken at: the long length when it
  // reaches that far, else as much of it as a short length holds.
  auto usable = [longLength](int32_t length) { return length >= longLength ? longLength : std::min(length, ShortMax); };
  for (int32_t q = std::max(0, piece.first - Reach); q < piece.first; ++q) matcher.Insert(q);
  const int32_t stop = piece.first + piece.count;
  // No match reaches past the piece's last position.
  auto search = [&](int32_t p, int32_t rep) { return matcher.Search<Depth>(p, std::min(longLength, stop - p), rep); };
  int32_t p = piece.first;
  int32_t rep = 0;     // the last match's distance
  int32_t misses = 0;  // literals in a row
  Found here = search(p, rep);
  while (p < stop) {
    if (here.length == 0) {
      items.Literal(v[p]);
      matcher.Insert(p);
      ++p;
      if (++misses >= SparseAfter) {
        const int32_t skip = std::min((1 << std::min(misses / SparseAfter, 3)) - 1, stop - p);
        for (int32_t k = 0; k < skip; ++k) items.Literal(v[p + k]);
        p += skip;
      }
      if (p < stop) here = search(p, rep);
      continue;
    }
    misses = 0;
    matcher.Insert(p);
    // One position ahead: a longer match there is worth a literal first.
    if (here.length < LookBelow && p + 1 < stop) {
      const Found next = matcher.Search<LookDepth>(p + 1, std::min(longLength, stop - p - 1), rep);
      if (next.length > here.length) {
        items.Literal(v[p]);
        ++p;
        here = next;
        continue;
      }
    }
    const int32_t take = usable(here.length);
    items.Match(here.distance, take);
    rep = here.distance;
    for (int32_t k = 1; k < take; ++k) matcher.Insert(p + k);
    p += take;
    if (p < stop) here = search(p, rep);
  }
  return items;
}

}  // namespace qrx::encode
