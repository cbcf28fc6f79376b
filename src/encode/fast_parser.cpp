#include "encode/fast_parser.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "encode/item_rules.h"
#include "encode/match_length.h"
#include "encode/vector_forms.h"

#if defined(QRX_ENCODE_SSE2)
#include <emmintrin.h>
#endif

namespace qrx::encode {
namespace {

// How many candidates of the same four bytes a search looks at, newest
// first, where an item starts. The depth is what buys the size: on the
// text corpus 4, 8, 16 and 32 came to about 6.2, 4.0, 2.9 and 2.3 % above
// best, at ever lower speed.
constexpr int Depth = 16;
// The look one position ahead: only after a match shorter than LookBelow
// (a longer one is seldom beaten by a literal and a match), and through
// fewer candidates (more found no more there). Below 8 instead of 5 it
// made text 0.18 % smaller and the parse ~5 % slower.
constexpr int32_t LookBelow = 5;
constexpr int LookDepth = 4;
// Tables of 64 Ki entries: smaller ones mix more positions of other bytes
// into a chain (at 16 Ki entries text was 0.08 % larger and mixed data
// ~8 % slower).
constexpr int Bits4 = 16;  // heads of the four-byte chains
constexpr int Bits3 = 16;  // the latest position of each three-byte hash

// After SparseAfter literals in a row, every second position is searched,
// then every fourth, then every eighth (data that does not repeat).
constexpr int32_t SparseAfter = 64;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// Both hashes come from one product: its top bits depend on all four
// bytes, and its bits below 24 on the first three alone (a product's low
// bits depend only on its factors' low bits).
inline uint32_t Product(uint64_t x) { return uint32_t(x) * 2654435761u; }
inline uint32_t Hash4(uint32_t product) { return product >> (32 - Bits4); }
inline uint32_t Hash3(uint32_t product) { return (product >> (24 - Bits3)) & ((1u << Bits3) - 1); }
static_assert(Bits3 <= 24 && Bits4 <= 32);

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
    const uint32_t product = Product(Load64(v_ + p));
    uint16_t& head = heads_[Hash4(product)];
    links_[p & (Reach - 1)] = head;
    head = uint16_t(p);
    latest3_[Hash3(product)] = uint16_t(p);
  }

  // The longest match at p among the candidates (up to Candidates
  // positions of the chain), at most limit long and never longer than its
  // distance; `rep` is the distance of the last match (0 for none), tried
  // first: text repeats at the distance it just used. Length 0: nothing
  // of MinLength or more, and nothing longer than `floor` (the look ahead
  // only wants a match longer than the one it may put off, so candidates
  // that agree on fewer bytes are passed over at once).
  template <int Candidates>
  [[gnu::always_inline]] Found Search(int32_t p, int32_t limit, int32_t rep, int32_t floor = 0) const {
    if (limit < MinLength || limit <= floor) return Found{};
    const int32_t reach = std::min(Reach, p);
    const uint32_t product = Product(Load64(v_ + p));
    int32_t bestLength = floor, bestDistance = 0;
    if (rep > 0 && rep <= reach) {
      const int32_t length = LengthAt(p, rep, limit);
      if (length > bestLength) {
        bestLength = length;
        bestDistance = rep;
        // As long as any short match can be, and not cut by its distance.
        if (length >= std::min(limit, ShortMax + 1) && length < rep) return Found{length, rep};
      }
    }
    // The walk goes by the candidates' positions, so that each step is one
    // load from the last; it ends at a link that does not lead further back
    // within reach (the distances only grow: one comparison checks both).
    const uint8_t* const at = v_ + p;
    uint8_t want = at[bestLength];  // the byte that a longer match must agree on
    const uint16_t p16 = uint16_t(p);
    uint16_t cand = heads_[Hash4(product)];
    int32_t d = 0;
    for (int n = 0; n < Candidates; ++n) {
      const int32_t next = uint16_t(p16 - cand);
      if (uint32_t(next - d - 1) >= uint32_t(reach - d)) break;
      d = next;
      // Only a candidate that agrees one byte past the best so far can beat
      // it (one no further back than that cannot: a match is never longer
      // than its distance, and the byte it is compared at lies at p or on).
      if (at[bestLength - d] == want) {
        const int32_t length = LengthAt(p, d, limit);
        if (length > bestLength) {
          bestLength = length;
          bestDistance = d;
          if (length >= limit) break;
          want = at[bestLength];
        }
      }
      cand = links_[cand & (Reach - 1)];
    }
    if (bestLength < MinLength) {
      d = uint16_t(uint16_t(p) - latest3_[Hash3(product)]);
      if (uint32_t(d - 1) < uint32_t(reach)) {
        const int32_t length = LengthAt(p, d, limit);
        if (length > bestLength) {
          bestLength = length;
          bestDistance = d;
        }
      }
    }
    // A run or a short period: the match is cut by its own distance, and a
    // multiple of that distance copies further.
    if (bestLength == bestDistance && uint32_t(bestLength - MinLength) < uint32_t(limit - MinLength))
      ExtendByPeriod(v_, p, bestDistance, reach, limit, &bestLength, &bestDistance);
    return bestLength >= MinLength && bestDistance != 0 ? Found{bestLength, bestDistance} : Found{};
  }

 private:
  // The length of the match at p at distance d, at most min(limit, d).
  // The first sixteen bytes are compared at once, so that only a match of
  // sixteen bytes or more takes a branch of its own (reads up to fifteen
  // bytes past p + limit, inside the piece's Slack).
  [[gnu::always_inline]] int32_t LengthAt(int32_t p, int32_t d, int32_t limit) const {
    const uint8_t* c = v_ + p - d;
    const int32_t most = std::min(limit, d);
#if defined(QRX_ENCODE_SSE2)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v_ + p));
    const uint32_t same = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    int32_t length = std::countr_zero(~same | 0x10000u);  // 16 when all agree (never zero: no test for it)
    if (length == 16 && most > 16) length = 16 + CommonLength(c + 16, v_ + p + 16, most - 16);
#else
    const uint64_t x = Load64(c) ^ Load64(v_ + p);
    const int32_t length =
        x != 0 ? std::countr_zero(x) / 8 : 8 + CommonLength(c + 8, v_ + p + 8, std::max(0, most - 8));
#endif
    return std::min(length, most);
  }

  const uint8_t* const v_;
  uint16_t heads_[size_t(1) << Bits4] = {};
  uint16_t links_[Reach] = {};
  uint16_t latest3_[size_t(1) << Bits3] = {};
};

}  // namespace

ItemList FastParse(const Piece& piece, int extraLength) {
  const uint8_t* const v = piece.bytes.get();
  auto owned = std::make_unique<Matcher>(v);
  Matcher& matcher = *owned;
  const int32_t longLength = LongLength(extraLength);
  // The items go straight into the list's storage, its state kept in
  // locals here (a list's own calls reload it after every byte stored): at
  // most a byte a position (a match covers three or more with two bytes)
  // and a bit an item.
  std::vector<uint8_t> bytes(size_t(piece.count));
  std::vector<uint64_t> bits(size_t(piece.count) / 64 + 1);
  uint8_t* out = bytes.data();
  size_t count = 0;
  auto literal = [&](uint8_t b) {
    *out++ = b;
    ++count;
  };
  auto match = [&](int32_t distance, int32_t length) {
    const uint32_t item = MatchItem(distance, length, longLength);
    out[0] = uint8_t(item);
    out[1] = uint8_t(item >> 8);
    out += 2;
    bits[count / 64] |= uint64_t(1) << (count % 64);
    ++count;
  };
  // The length a match found may be taken at: the long length when it
  // reaches that far, else as much of it as a short length holds.
  auto usable = [longLength](int32_t length) { return length >= longLength ? longLength : std::min(length, ShortMax); };
  for (int32_t q = std::max(0, piece.first - Reach); q < piece.first; ++q) matcher.Insert(q);
  const int32_t stop = piece.first + piece.count;
  // No match reaches past the piece's last position. Inlined (a call costs
  // more than the search of a position without candidates), at one place
  // in the loop: the loop's code is half the size that way, and faster.
  auto search = [&](int32_t p, int32_t rep) __attribute__((always_inline)) {
    return matcher.Search<Depth>(p, std::min(longLength, stop - p), rep);
  };
  int32_t p = piece.first;
  int32_t rep = 0;     // the last match's distance
  int32_t misses = 0;  // literals in a row
  Found here;
  bool found = false;  // `here` already holds p's match (the look ahead's)
  while (p < stop) {
    if (!found) here = search(p, rep);
    found = false;
    if (here.length == 0) {
      literal(v[p]);
      matcher.Insert(p);
      ++p;
      if (++misses >= SparseAfter) {
        const int32_t skip = std::min((1 << std::min(misses / SparseAfter, 3)) - 1, stop - p);
        for (int32_t k = 0; k < skip; ++k) literal(v[p + k]);
        p += skip;
      }
      continue;
    }
    misses = 0;
    matcher.Insert(p);
    // One position ahead: a longer match there is worth a literal first.
    if (here.length < LookBelow && p + 1 < stop) {
      const Found next = matcher.Search<LookDepth>(p + 1, std::min(longLength, stop - p - 1), rep, here.length);
      if (next.length > here.length) {
        literal(v[p]);
        ++p;
        here = next;
        found = true;
        continue;
      }
    }
    const int32_t take = usable(here.length);
    match(here.distance, take);
    rep = here.distance;
    for (int32_t k = 1; k < take; ++k) matcher.Insert(p + k);
    p += take;
  }
  bytes.resize(size_t(out - bytes.data()));
  return ItemList(extraLength, count, std::move(bytes), std::move(bits));
}

}  // namespace qrx::encode
