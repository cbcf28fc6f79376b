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
  static constexpr int ShortBits = 14;

  explicit TreeMatcher(int32_t cap)
      : cap_(cap),
        head_(size_t(1) << HashBits, NoPosition),
        son_(2 * Reach, NoPosition),
        twin_(Reach, NoPosition),
        head3_(size_t(1) << ShortBits, NoPosition),
        prev3_(Reach, NoPosition),
        stack_(2 * Reach + 2) {}

  // Must be called for every position p in order, each once; end is the
  // number of bytes in the buffer.
  Found Step(const uint8_t* v, int32_t p, int32_t end) {
    const int32_t limit = std::min(cap_, end - p);
    if (limit < MinLength) return last_ = Found{};  // nothing later looks back either
    // The trees hold the nodes up to Reach - 1 back (the one Reach back
    // shares its slot with p); that one is looked at by itself.
    const int32_t lowest = p - Reach + 1;
    int32_t length = 0, at = 0;
    const int32_t d = last_.distance;
    const bool carried =
        last_.length == cap_ && limit == cap_ && d >= cap_ && v[p + cap_ - 1] == v[p - d + cap_ - 1];
    if (!carried && p >= Reach) {
      length = Common(v + p - Reach, v + p, 0, limit);
      at = p - Reach;
    }
    if (limit == cap_) {
      uint32_t passed = 0;
      const int32_t cut = Insert(v, p, lowest, passed);
      if (int32_t(passed >> 16) > length) {
        length = int32_t(passed >> 16);
        at = p - (Reach - int32_t(passed & 0xFFFF));
      }
      if (!carried && cut > std::max(length, MinLength - 1)) Explore(v, p, p, limit, lowest, length, at);
    } else if (limit >= 4) {
      // The last positions of the content, where fewer than cap_ bytes
      // are left: the trees do not take them in, so those before p are
      // looked at one by one.
      Explore(v, p, head_[Hash4<HashBits>(v + p)], limit, lowest, length, at);
      for (int32_t q = std::max({end - cap_ + 1, lowest, 0}); q < p; ++q) {
        const int32_t value = std::min(Common(v + q, v + p, 0, limit), p - q);
        if (value > length) {
          length = value;
          at = q;
        }
      }
    }
    Found best;
    if (carried) {
      best = last_;
    } else {
      if (length >= MinLength) best = {length, p - at};
      else SearchThree(v, p, p - Reach, best);
    }
    uint32_t h = ThreeHash(v + p);
    prev3_[size_t(p & (Reach - 1))] = head3_[h];
    head3_[h] = p;
    last_ = best;
    return best;
  }

 private:
  static size_t PairIndex(int32_t pos) { return size_t(2 * (pos & (Reach - 1))); }

  // The first three bytes at q, from one load of four (the buffer has
  // room for the fourth), and the hash of the three-byte chain over them.
  static uint32_t Three(const uint8_t* q) {
    uint32_t x;
    std::memcpy(&x, q, 4);
    return x & 0xFFFFFF;
  }
  static uint32_t ThreeHash(const uint8_t* q) { return (Three(q) * 2654435761u) >> (32 - ShortBits); }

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

  // Makes p the root of its tree (p's first cap_ bytes are in the buffer);
  // nodes older than lowest are cut off. A node equal to p as far as
  // matches go leaves the tree and becomes p's twin. On the way it keeps
  // the best match among the nodes it passes in `passed`, as length << 16
  // | (Reach - distance): the longest and of those the nearest, which is
  // the first passed (0 where none; one maximum a step, not a branch),
  // and returns the longest common length of a passed node that its
  // distance cuts short (0 where none): only behind such a node can a
  // better match hide (see Explore).
  int32_t Insert(const uint8_t* v, int32_t p, int32_t lowest, uint32_t& passed) {
    uint32_t h = Hash4<HashBits>(v + p);
    int32_t cur = head_[h];
    head_[h] = p;
    // The walk's state stays in registers, chosen by masks rather than
    // by an array indexed by the side (a store and a load of it would sit
    // on every step's chain of waits) or by a branch (which side comes
    // next is as good as random).
    int32_t* const son = son_.data();
    size_t above = PairIndex(p) + 1, below = PairIndex(p);  // where the next node above / below p goes
    int32_t knownAbove = 0, knownBelow = 0;  // common length with the nearest bounds
    int32_t cut = 0;
    twin_[size_t(p & (Reach - 1))] = NoPosition;
    while (cur >= lowest) {
      // Which side cur goes to comes from the eight bytes where they
      // first differ (as numbers high byte first, they compare as the
      // bytes do), not from the differing bytes loaded again: that load
      // would sit on the step's chain of waits. Reads up to 8 bytes past
      // cap_ (the buffer has room for that).
      int32_t k = std::min(knownAbove, knownBelow);
      uint64_t x, y;
      for (;;) {
        std::memcpy(&x, v + cur + k, 8);
        std::memcpy(&y, v + p + k, 8);
        if (x != y || k + 8 >= cap_) break;
        k += 8;
      }
      const int32_t l = x != y ? std::min(k + std::countr_zero(x ^ y) / 8, cap_) : cap_;
      const size_t under = __builtin_bswap64(x) < __builtin_bswap64(y);  // cur sorts below p
      const int32_t d = p - cur;
      passed = std::max(passed, uint32_t(std::min(l, d)) << 16 | uint32_t(Reach - d));
      cut = std::max(cut, d < l ? l : 0);
      const size_t pair = PairIndex(cur);
      if (l == cap_) {  // p takes the place of a node equal to it as far as matches go
        son[below] = son[pair];
        son[above] = son[pair + 1];
        twin_[size_t(p & (Reach - 1))] = cur;
        return cut;
      }
      const size_t m = 0 - under;
      son[(below & m) | (above & ~m)] = cur;
      below = ((pair + 1) & m) | (below & ~m);
      above = (above & m) | (pair & ~m);
      const int32_t lm = -int32_t(under);
      knownBelow = (l & lm) | (knownBelow & ~lm);
      knownAbove = (knownAbove & lm) | (l & ~lm);
      cur = son[pair + under];
    }
    son[above] = NoPosition;
    son[below] = NoPosition;
    return cut;
  }

  // The exact best match among the tree from `root` on (p itself, the
  // root after Insert, stands for its twins) and their twins, given the
  // best found so far (length, at). Why it suffices to look where it
  // looks: the tree is ordered by the first bytes (up to cap_) and by age
  // (every node is newer than the nodes below it); a node it does not
  // look at lies behind (on the far side from p) a newer node x it looks
  // at, so shares no more with p than x does; unless x's distance cuts
  // x's match short, x's match is at least as long. So it goes to the
  // far side only behind such nodes, and only while what hides there
  // could still beat the best. A twin shares with p what its node does,
  // from farther away: the oldest one within reach is the best.
  void Explore(const uint8_t* v, int32_t p, int32_t root, int32_t limit, int32_t lowest, int32_t& length,
               int32_t& at) {
    const int32_t* const son = son_.data();
    int32_t* const stack = stack_.data();
    int n = 0;
    stack[n++] = root;
    while (n > 0) {
      const int32_t x = stack[--n];
      if (x < lowest) continue;
      const int32_t l = x == p ? limit : Common(v + x, v + p, 0, limit);
      const int32_t d = p - x;
      if (std::min(l, d) > length) {
        length = std::min(l, d);
        at = x;
      }
      const bool cut = d < l;
      if (cut && l > length) {
        for (int32_t t = twin_[size_t(x & (Reach - 1))]; t >= lowest; t = twin_[size_t(t & (Reach - 1))]) {
          const int32_t value = std::min(l, p - t);
          if (value > length) {
            length = value;
            at = t;
          }
          if (p - t >= l) break;
        }
      }
      if (length == limit) return;
      const size_t pair = PairIndex(x);
      if (l == limit) {  // p's bytes go on no further: both sides are as near
        stack[n++] = son[pair];
        stack[n++] = son[pair + 1];
        continue;
      }
      const size_t under = v[x + l] < v[p + l];
      if (cut && l > length) stack[n++] = son[pair + 1 - under];
      stack[n++] = son[pair + under];
    }
  }

  // A match of exactly three bytes (a longer one is in the trees).
  void SearchThree(const uint8_t* v, int32_t p, int32_t lowest, Found& best) {
    const uint32_t three = Three(v + p);
    for (int32_t cand = head3_[ThreeHash(v + p)]; cand >= lowest; cand = prev3_[size_t(cand & (Reach - 1))]) {
      if (p - cand >= MinLength && Three(v + cand) == three) {
        best = {MinLength, p - cand};
        return;
      }
    }
  }

  const int32_t cap_;
  std::vector<int32_t> head_;
  std::vector<int32_t> son_;   // two children per position modulo Reach
  std::vector<int32_t> twin_;  // by position modulo Reach: the node it took the place of
  std::vector<int32_t> head3_;
  std::vector<int32_t> prev3_;  // by position modulo Reach
  std::vector<int32_t> stack_;  // Explore's nodes still to look at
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
