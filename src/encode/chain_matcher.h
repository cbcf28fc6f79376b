// The hash-chain matcher of the ExtraLength scan: the longest match at a
// position with lengths limited only by the distance.
//
// ChainMatcher promises:
// - It knows the positions given to Insert (in increasing order, each at
//   most once), by the hash of their first three bytes, up to Reach
//   positions back; Find looks only at those within Reach of p.
// - Find(v, p, limit, depth) gives the largest min(common length, distance)
//   of at most `limit` bytes over the newest `depth` positions of p's
//   chain (then over a few multiples of a period that cut the match
//   short, see ExtendByPeriod), or length 0 when that is under three
//   bytes. It reads v[p - Reach, p + limit) and nothing else; it never
//   changes the tables.
// - Rebase(shift) follows a slide of the buffer by `shift` (a multiple of
//   Reach): positions below shift are forgotten, the rest lowered.
// The caller keeps v[p, p + 3) readable for Insert and Find; it never
// allocates after construction.
//
// Insert and Find are inline: the scan calls them at every position.

#ifndef QRX_ENCODE_CHAIN_MATCHER_H
#define QRX_ENCODE_CHAIN_MATCHER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "encode/item_rules.h"
#include "encode/match_length.h"

namespace qrx::encode {

class ChainMatcher {
 public:
  static constexpr int HashBits = 15;

  ChainMatcher();

  void Insert(const uint8_t* v, int32_t p) {
    uint32_t h = Hash3<HashBits>(v + p);
    prev_[size_t(p & (Reach - 1))] = head_[h];
    head_[h] = p;
  }

  void Rebase(int32_t shift);

  Found Find(const uint8_t* v, int32_t p, int32_t limit, int depth) const {
    Found best;
    if (limit < MinLength) return best;
    int32_t bestLength = MinLength - 1;
    const int32_t lowest = p - Reach;
    int32_t cand = head_[Hash3<HashBits>(v + p)];
    while (cand >= lowest && depth-- > 0) {
      int32_t d = p - cand;
      int32_t most = std::min(limit, d);
      if (most > bestLength && v[cand + bestLength] == v[p + bestLength]) {
        int32_t length = CommonLength(v + cand, v + p, most);
        if (length > bestLength) {
          bestLength = length;
          best = {length, d};
          if (length == limit) return best;
        }
      }
      cand = prev_[size_t(cand & (Reach - 1))];
    }
    if (best.length != 0 && best.length == best.distance) {
      int32_t distance = best.distance;
      if (ExtendByPeriod(v, p, best.distance, std::min(Reach, p), limit, &bestLength, &distance))
        best = {bestLength, distance};
    }
    return best;
  }

 private:
  std::vector<int32_t> head_;
  std::vector<int32_t> prev_;  // by position modulo Reach
};

}  // namespace qrx::encode

#endif
