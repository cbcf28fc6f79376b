#include "encode/tree_matcher.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "encode/item_rules.h"
#include "encode/match_length.h"

namespace qrx::encode {
namespace {

// Exact longest matches: for each position p, the largest min(common
// length, distance) over all distances 1..Reach, capped at `cap` (see
// encode/tree_matcher.h for how).
class TreeMatcher {
 public:
  static constexpr int HashBits = 14;
  static constexpr int ShortBits = 12;
  static constexpr int32_t ShortRing = 256;

  explicit TreeMatcher(int32_t cap)
      : cap_(cap),
        head_(size_t(1) << HashBits, NoPosition),
        son_(2 * Reach, NoPosition),
        head3_(size_t(1) << ShortBits, NoPosition),
        prev3_(Reach, NoPosition),
        shortHead_(size_t(1) << ShortBits, NoPosition),
        shortPrev_(ShortRing, NoPosition) {
    assert(cap < ShortRing);
  }

  // Must be called for every position p in order, each once; end is the
  // number of bytes in the buffer.
  Found Step(const uint8_t* v, int32_t p, int32_t end) {
    if (p >= cap_) {
      const int32_t u = p - cap_;
      Insert(v, u, p - Reach);
      uint32_t h = Hash3<ShortBits>(v + u);
      prev3_[size_t(u & (Reach - 1))] = head3_[h];
      head3_[h] = u;
    }
    Found best;
    const int32_t limit = std::min(cap_, end - p);
    if (limit >= MinLength) {
      const int32_t d = last_.distance;
      if (last_.length == cap_ && limit == cap_ && d >= cap_ && v[p + cap_ - 1] == v[p - d + cap_ - 1]) {
        best = last_;  // the bytes before the last one matched at p - 1 already
      } else {
        int32_t bestLength = MinLength - 1;
        if (limit >= 4) Search(v, p, limit, bestLength, best);
        if (bestLength < limit) SearchNear(v, p, limit, bestLength, best);
        if (bestLength < MinLength) SearchThree(v, p, best);
      }
      uint32_t h = Hash3<ShortBits>(v + p);
      shortPrev_[size_t(p & (ShortRing - 1))] = shortHead_[h];
      shortHead_[h] = p;
    }
    last_ = best;
    return best;
  }

 private:
  static size_t PairIndex(int32_t pos) { return size_t(2 * (pos & (Reach - 1))); }
  int32_t* Pair(int32_t pos) { return &son_[PairIndex(pos)]; }

  // Common length of a and b, known to be at least `known`, at most limit.
  // Reads up to 8 bytes past the limit (the buffer has room for that).
  static int32_t Common(const uint8_t* a, const uint8_t* b, int32_t known, int32_t limit) {
    uint64_t x, y;
    std::memcpy(&x, a + known, 8);
    std::memcpy(&y, b + known, 8);
    int32_t length = x != y ? known + std::countr_zero(x ^ y) / 8
                            : known + CommonLength(a + known, b + known, limit - known);
    return std::min(length, limit);
  }

  // Makes u the root of its tree; nodes older than lowest are cut off.
  // Side 1 holds the nodes below u, side 0 those above it.
  void Insert(const uint8_t* v, int32_t u, int32_t lowest) {
    uint32_t h = Hash4<HashBits>(v + u);
    int32_t cur = head_[h];
    head_[h] = u;
    // The walk's state stays in registers, chosen by masks rather than
    // by an array indexed by the side (a store and a load of it would sit
    // on every step's chain of waits) or by a branch (which side comes
    // next is as good as random).
    int32_t* const son = son_.data();
    size_t above = PairIndex(u) + 1, below = PairIndex(u);  // where the next node above / below u goes
    int32_t knownAbove = 0, knownBelow = 0;  // common length with the nearest bounds
    while (cur >= lowest) {
      int32_t length = Common(v + cur, v + u, std::min(knownAbove, knownBelow), cap_);
      const size_t pair = PairIndex(cur);
      if (length == cap_) {  // u replaces a node equal to it as far as matches go
        son[below] = son[pair];
        son[above] = son[pair + 1];
        return;
      }
      const size_t under = v[cur + length] < v[u + length];  // cur sorts below u
      const size_t m = 0 - under;
      son[(below & m) | (above & ~m)] = cur;
      below = ((pair + 1) & m) | (below & ~m);
      above = (above & m) | (pair & ~m);
      const int32_t lm = -int32_t(under);
      knownBelow = (length & lm) | (knownBelow & ~lm);
      knownAbove = (knownAbove & lm) | (length & ~lm);
      cur = son[pair + under];
    }
    son[above] = NoPosition;
    son[below] = NoPosition;
  }

  void Search(const uint8_t* v, int32_t p, int32_t limit, int32_t& bestLength, Found& best) {
    const int32_t lowest = p - Reach;
    int32_t cur = head_[Hash4<HashBits>(v + p)];
    int32_t knownAbove = 0, knownBelow = 0;  // in registers, as in Insert
    int32_t length = 0, at = 0;
    while (cur >= lowest) {
      int32_t l = Common(v + cur, v + p, std::min(knownAbove, knownBelow), limit);
      bool longer = l > length;
      length = longer ? l : length;
      at = longer ? cur : at;
      if (l == limit) break;
      const bool under = v[cur + l] < v[p + l];
      knownBelow = under ? l : knownBelow;
      knownAbove = under ? knownAbove : l;
      cur = Pair(cur)[under];
    }
    if (length > bestLength) {
      bestLength = length;
      best = {length, p - at};
    }
  }

  // A far match of exactly three bytes (a longer one is in the trees).
  void SearchThree(const uint8_t* v, int32_t p, Found& best) {
    const int32_t lowest = p - Reach;
    for (int32_t cand = head3_[Hash3<ShortBits>(v + p)]; cand >= lowest; cand = prev3_[size_t(cand & (Reach - 1))]) {
      if (v[cand] == v[p] && v[cand + 1] == v[p + 1] && v[cand + 2] == v[p + 2]) {
        best = {MinLength, p - cand};
        return;
      }
    }
  }

  void SearchNear(const uint8_t* v, int32_t p, int32_t limit, int32_t& bestLength, Found& best) {
    int32_t near[ShortRing];
    int count = 0;
    for (int32_t cand = shortHead_[Hash3<ShortBits>(v + p)]; cand > p - cap_;
         cand = shortPrev_[size_t(cand & (ShortRing - 1))])
      near[count++] = cand;
    while (count > 0) {
      int32_t cand = near[--count];
      int32_t d = p - cand;
      if (d <= bestLength) return;  // all the rest are nearer still
      int32_t most = std::min(limit, d);
      if (v[cand + bestLength] != v[p + bestLength]) continue;
      int32_t length = CommonLength(v + cand, v + p, most);
      if (length > bestLength) {
        bestLength = length;
        best = {length, d};
        if (length == limit) return;
      }
    }
  }

  const int32_t cap_;
  std::vector<int32_t> head_;
  std::vector<int32_t> son_;  // two children per position modulo Reach
  std::vector<int32_t> head3_;
  std::vector<int32_t> prev3_;  // by position modulo Reach
  std::vector<int32_t> shortHead_;
  std::vector<int32_t> shortPrev_;
  Found last_;
};

}  // namespace

// The History positions enter the matcher first.
std::vector<uint32_t> LongestMatches(const Piece& piece, int32_t cap, int32_t lead) {
  assert(lead >= 0 && lead <= piece.first);
  TreeMatcher matcher(cap);
  const int32_t from = piece.first - lead;
  std::vector<uint32_t> found(size_t(lead + piece.count));
  const uint8_t* v = piece.bytes.get();
  for (int32_t p = 0; p < piece.first + piece.count; ++p) {
    const Found f = matcher.Step(v, p, piece.end);
    if (p >= from) found[size_t(p - from)] = uint32_t(f.length) << 16 | uint32_t(f.distance);
  }
  return found;
}

}  // namespace qrx::encode
