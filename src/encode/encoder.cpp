#include "encode/encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <emmintrin.h>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "encode/item_rules.h"
#include "encode/match_length.h"
#include "encode/thread_pool.h"

namespace qrx {

using namespace encode;

namespace {

// ---- Output ------------------------------------------------------------------

// An item as the stream holds it, packed in 17 bits: its first byte, for a
// match its second byte, and bit 16 set for a match.
inline uint32_t LiteralItem(uint8_t b) { return b; }

inline uint32_t MatchItem(int32_t distance, int32_t length, int32_t longLength) {
  assert(distance >= 1 && distance <= Reach && length <= distance);
  assert((length >= MinLength && length <= ShortMax) || length == longLength);
  const uint32_t code = uint32_t(length == longLength ? 15 : length - MinLength) << 12 | uint32_t(distance - 1);
  return 1u << 16 | (code & 0xFF) << 8 | code >> 8;
}

// The items of one piece of the content, in order, for the writer: their
// bytes back to back and a bit for each, set for a match.
class ItemList {
 public:
  explicit ItemList(int extraLength) : long_(LongLength(extraLength)) {}

  void Literal(uint8_t b) {
    Mark(0);
    bytes_.push_back(b);
  }

  void Match(int32_t distance, int32_t length) {
    Mark(1);
    const uint32_t item = MatchItem(distance, length, long_);
    bytes_.push_back(uint8_t(item));
    bytes_.push_back(uint8_t(item >> 8));
  }

  size_t Count() const { return count_; }
  bool IsMatch(size_t i) const { return (matches_[i / 64] >> (i % 64) & 1) != 0; }
  // The eight bits of items i .. i + 7, item i in bit 0.
  uint32_t EightBits(size_t i) const {
    const size_t word = i / 64, bit = i % 64;
    uint64_t bits = matches_[word] >> bit;
    if (bit > 56) bits |= matches_[word + 1] << (64 - bit);
    return uint32_t(bits & 0xFF);
  }
  const uint8_t* Bytes() const { return bytes_.data(); }
  size_t ByteCount() const { return bytes_.size(); }

 private:
  void Mark(uint64_t match) {
    if (count_ % 64 == 0) matches_.push_back(0);
    matches_.back() |= match << (count_ % 64);
    ++count_;
  }

  int32_t long_;
  size_t count_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> matches_;
};

// Writes items into flag groups, straight into the piece of the stream
// that goes to the sink next (about Chunk bytes, cut after a group).
class ItemWriter {
 public:
  static constexpr size_t Chunk = size_t(1) << 16;

  ItemWriter(const StreamSink& sink, int extraLength)
      : sink_(sink), long_(LongLength(extraLength)), out_(new uint8_t[Chunk + 64]) {
    out_[0] = uint8_t(extraLength);
    fill_ = 1;
    Open();
  }

  void Literal(uint8_t b) { Put(LiteralItem(b)); }
  void Match(int32_t distance, int32_t length) { Put(MatchItem(distance, length, long_)); }

  // Without a branch between literal and match: both bytes are stored, the
  // second one only counts for a match.
  void Put(uint32_t item) {
    const uint32_t match = item >> 16;
    out_[fill_] = uint8_t(item);
    out_[fill_ + 1] = uint8_t(item >> 8);
    fill_ += 1 + match;
    out_[flag_] = uint8_t(out_[flag_] | match << (7 - items_));
    if (++items_ == 8) EndGroup();
  }

  // A piece's items: whole groups are put together from the list's bits and
  // bytes at once, the rest item by item.
  void Put(const ItemList& list) {
    const uint8_t* bytes = list.Bytes();
    size_t i = 0, at = 0;
    auto one = [&] {
      const uint32_t match = list.IsMatch(i) ? 1 : 0;
      Put(match << 16 | uint32_t(bytes[at + match]) << 8 | bytes[at]);
      at += 1 + match;
      ++i;
    };
    while (items_ != 0 && i < list.Count()) one();
    // A whole group: its flag byte, then its 8 to 16 bytes, copied as 16.
    uint8_t* const out = out_.get();
    size_t fill = fill_;
    while (items_ == 0 && list.Count() - i >= 8 && at + 16 <= list.ByteCount()) {
      const uint32_t bits = list.EightBits(i);
      const size_t length = 8 + size_t(Matches[bits]);
      out[fill - 1] = Reversed[bits];  // the open group's flag byte
      std::memcpy(out + fill, bytes + at, 16);
      fill += length;
      at += length;
      i += 8;
      out[fill++] = 0;  // the next group's flag byte
      if (fill >= Chunk) {
        fill_ = fill - 1;
        Flush();
        out[0] = 0;
        fill = 1;
      }
    }
    if (items_ == 0) {  // the open group is empty: its flag byte is the last byte
      fill_ = fill;
      flag_ = fill - 1;
    }
    while (i < list.Count()) one();
  }

  // Ends the last group (a group without items is dropped, except the one
  // flag byte of an empty stream) and hands over the rest; returns the
  // stream's size.
  uint64_t Finish() {
    if (items_ == 0 && written_ + fill_ > 2) fill_ = flag_;
    Flush();
    return written_;
  }

 private:
  void Open() {
    flag_ = fill_++;
    out_[flag_] = 0;
    items_ = 0;
  }

  void EndGroup() {
    if (fill_ >= Chunk) Flush();
    Open();
  }

  // The bits set in each byte (without a library call where the processor
  // has no instruction for it).
  static constexpr auto Matches = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[size_t(b)] = uint8_t(std::popcount(unsigned(b)));
    return table;
  }();

  // Bit i moved to bit 7 - i: a flag byte from items' bits, first item in bit 0.
  static constexpr auto Reversed = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i)
        if (b >> i & 1) table[size_t(b)] = uint8_t(table[size_t(b)] | 0x80 >> i);
    return table;
  }();

  void Flush() {
    if (fill_ == 0) return;
    sink_(std::span<const uint8_t>(out_.get(), fill_));
    written_ += fill_;
    fill_ = 0;
  }

  const StreamSink& sink_;
  const int32_t long_;
  std::unique_ptr<uint8_t[]> out_;
  size_t fill_ = 0;
  size_t flag_ = 0;  // where the open group's flag byte is
  uint32_t items_ = 0;
  uint64_t written_ = 0;
};

// ---- Pieces ------------------------------------------------------------------

// The content is worked on in pieces of PieceSize positions. What a piece
// yields (its matches, and for Fast and Normal its parse as well) depends
// only on its own bytes, the History bytes before it and the LookAhead
// bytes after it; so pieces can be worked on side by side, their results
// taken in order, and the stream is the same for any number of threads.
constexpr int32_t PieceSize = 1 << 18;
constexpr int32_t History = Reach + 256;  // all distances, and the delay of the trees (cap < 256)
constexpr int32_t LookAhead = MaxExtraLength + 18 + 8;

struct Piece {
  // The virtual sequence ("0000", then the content) from History positions
  // before the piece (or its start) to LookAhead after it (or its end),
  // followed by Slack readable bytes.
  static constexpr int32_t Slack = 16;
  std::unique_ptr<uint8_t[]> bytes;
  int32_t first = 0;  // index of the piece's first position
  int32_t count = 0;  // its positions
  int32_t end = 0;    // index past the last byte
  int64_t node = 0;   // content offset of the first position
};

// Cuts the content into pieces, reading it front to back, each byte once,
// straight into the piece: the bytes that two pieces share are kept from
// one to the next.
class PieceReader {
 public:
  explicit PieceReader(Source& data) : data_(data), size_(int64_t(data.Size())) {
    held_.assign(size_t(Prefix), Fill);
  }

  // The next piece, or false after the last.
  bool Next(Piece& piece) {
    if (next_ >= size_) return false;
    const int64_t start = Prefix + next_, stop = Prefix + std::min(size_, next_ + PieceSize);
    const int64_t from = std::max<int64_t>(0, start - History), to = std::min(Prefix + size_, stop + LookAhead);
    assert(from == heldFrom_);
    const int64_t have = heldFrom_ + int64_t(held_.size());
    piece.bytes.reset(new uint8_t[size_t(to - from) + Piece::Slack]);
    uint8_t* const bytes = piece.bytes.get();
    std::copy(held_.begin(), held_.end(), bytes);
    if (to > have) data_.Read(uint64_t(have - Prefix), bytes + (have - from), size_t(to - have));
    std::fill_n(bytes + (to - from), Piece::Slack, uint8_t(0));
    piece.first = int32_t(start - from);
    piece.count = int32_t(stop - start);
    piece.end = int32_t(to - from);
    piece.node = next_;
    heldFrom_ = std::max<int64_t>(0, stop - History);  // the next piece's start
    held_.assign(bytes + (heldFrom_ - from), bytes + (to - from));
    next_ += piece.count;
    return true;
  }

 private:
  Source& data_;
  const int64_t size_;
  int64_t next_ = 0;             // content offset of the next piece
  std::vector<uint8_t> held_;    // the virtual sequence from heldFrom_ on, already read
  int64_t heldFrom_ = 0;
};

template <class Work, class Take>
void ForEachPiece(Source& data, int threads, const Work& work, const Take& take) {
  PieceReader reader(data);
  InOrder<Piece>(threads, [&reader](Piece& piece) { return reader.Next(piece); }, work, take);
}

// ---- Fast and Normal ---------------------------------------------------------

// A match for every position from a light matcher: the latest positions
// for the hash of the first eight bytes (Ways8 of them), of the first four
// (Ways4) and of the first three (Ways3), kept as 16-bit absolute positions
// (one that has gone stale merely names some other position within reach,
// whose bytes are compared like any candidate's), and the match of the
// previous position one byte on, which is never shorter than that one was
// minus one.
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
    Put<Ways8>(rows8_, Hash8(x), uint16_t(at));
    Put<Ways4>(rows4_, Hash4(x), uint16_t(at));
    Put<Ways3>(rows3_, Hash3(x), uint16_t(at));
  }

  // The match at p, at most limit long (limit <= the bytes from p to the
  // end), that copies no byte it produces; `last` is the previous
  // position's. Length 0: none of MinLength or more.
  Found Find(const uint8_t* v, int32_t p, uint64_t at, int32_t limit, Found last) const {
    const int32_t reach = std::min(Reach, p);
    int32_t bestLength = 0, bestDistance = 0;
    if (last.length > MinLength) {
      const int32_t d = last.distance;
      const int32_t most = std::min(limit, d);
      const int32_t known = std::min(last.length - 1, most);
      bestLength = known + CommonLength(v + p - d + known, v + p + known, most - known);
      bestDistance = d;
    }
    if (limit < MinLength || bestLength >= SearchBelow) return Result(bestLength, bestDistance);
    uint64_t here;
    std::memcpy(&here, v + p, 8);
    // A candidate counts only when it is longer than the best so far: it
    // must reach that far (distance) and agree on the byte just beyond.
    auto probe = [&](uint16_t cand) {
      int32_t d = uint16_t(uint16_t(at) - cand);
      if (uint32_t(d - 1) >= uint32_t(reach) || d <= bestLength) return;
      const uint8_t* c = v + p - d;
      if (c[bestLength] != v[p + bestLength]) return;
      uint64_t x;
      std::memcpy(&x, c, 8);
      const int32_t most = std::min(limit, d);
      int32_t length = x != here ? std::countr_zero(x ^ here) / 8
                                 : 8 + CommonLength(c + 8, v + p + 8, std::max(0, most - 8));
      length = std::min(length, most);
      if (length > bestLength) {
        bestLength = length;
        bestDistance = d;
      }
    };
    if constexpr (Ways8 > 0) {
      const uint16_t* row = &rows8_[size_t(Hash8(here)) * Ways8];
      for (int w = 0; w < Ways8 && bestLength < limit; ++w) probe(row[w]);
    }
    if (bestLength < 8) {
      const uint16_t* row = &rows4_[size_t(Hash4(here)) * Ways4];
      for (int w = 0; w < Ways4 && bestLength < limit; ++w) probe(row[w]);
    }
    if (bestLength < 4) {
      const uint16_t* row = &rows3_[size_t(Hash3(here)) * Ways3];
      for (int w = 0; w < Ways3 && bestLength < limit; ++w) probe(row[w]);
    }
    if (bestLength >= MinLength && bestLength == bestDistance && bestLength < limit) {
      ExtendByPeriod(v, p, bestDistance, reach, limit, &bestLength, &bestDistance);
    }
    return Result(bestLength, bestDistance);
  }

 private:
  static Found Result(int32_t length, int32_t distance) {
    return length >= MinLength ? Found{length, distance} : Found{};
  }

  // The newest position goes first in its row, the oldest drops out.
  template <int Ways>
  static void Put(uint16_t* rows, uint32_t h, uint16_t at) {
    if constexpr (Ways > 0) {
      uint16_t* row = rows + size_t(h) * Ways;
      for (int w = Ways - 1; w > 0; --w) row[w] = row[w - 1];
      row[0] = at;
    }
  }

  static uint32_t Hash8(uint64_t x) { return uint32_t((x * 0x9E3779B97F4A7C15ull) >> (64 - Bits8)); }
  static uint32_t Hash4(uint64_t x) { return (uint32_t(x) * 2654435761u) >> (32 - Bits4); }
  static uint32_t Hash3(uint64_t x) { return ((uint32_t(x) & 0xFFFFFF) * 2654435761u) >> (32 - Bits3); }

  uint16_t rows8_[size_t(std::max(Ways8, 1)) << Bits8] = {};
  uint16_t rows4_[size_t(Ways4) << Bits4] = {};
  uint16_t rows3_[size_t(Ways3) << Bits3] = {};
};

// The shortest path over one block of positions, from a match per
// position: costs from each position to the block's end, back to front,
// then the items front to back. Costs are kept modulo 2^16; only the
// differences between costs at most the long length apart are compared,
// and those are small.
class BlockParser {
 public:
  static constexpr int32_t Block = 1 << 15;

  explicit BlockParser(int extraLength)
      : long_(LongLength(extraLength)),
        length_(Block),
        distance_(Block),
        cost_(size_t(Block + long_) + 1) {}

  uint8_t* Lengths() { return length_.data(); }
  uint16_t* Distances() { return distance_.data(); }

  // Positions 0..n-1 of the block have their matches (length 0 for none,
  // at most the long length); v points at position 0's byte.
  void Parse(const uint8_t* v, int32_t n, ItemList& writer) {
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
        writer.Literal(v[k]);
      else
        writer.Match(distance_[size_t(k)], take);
      k += take;
    }
  }

 private:
  static constexpr uint16_t Beyond = 0x4000;  // past the block's end

  const int32_t long_;
  std::vector<uint8_t> length_;
  std::vector<uint16_t> distance_;
  std::vector<uint16_t> cost_;
};

constexpr int32_t SparseAfter = 64;

// One piece's parse: the History positions enter the matcher, then each
// block of the piece is matched and parsed.
template <class Matcher>
ItemList ParsePiece(const Piece& piece, int extraLength) {
  const int32_t longLength = LongLength(extraLength);
  constexpr int32_t Block = BlockParser::Block;
  auto owned = std::make_unique<Matcher>();
  Matcher& matcher = *owned;
  BlockParser parser(extraLength);
  uint8_t* lengths = parser.Lengths();
  uint16_t* distances = parser.Distances();
  const uint8_t* v = piece.bytes.get();
  for (int32_t q = 0; q < piece.first; ++q) matcher.Insert(v, q, uint64_t(q));
  ItemList items(extraLength);
  Found last;
  int32_t misses = 0;  // positions in a row without a match
  for (int32_t p = piece.first, stop = piece.first + piece.count; p < stop; p += Block) {
    const int32_t n = std::min(Block, stop - p);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t q = p + k;
      // Data that does not repeat is searched ever more sparsely: after
      // SparseAfter positions without a match, every second position, and
      // so on up to every eighth.
      if (misses < SparseAfter || (k & ((1 << std::min(misses / SparseAfter, 3)) - 1)) == 0) {
        last = matcher.Find(v, q, uint64_t(q), std::min(longLength, piece.end - q), last);
        misses = last.length == 0 ? misses + 1 : 0;
      } else {
        last = Found{};
        ++misses;
      }
      lengths[k] = uint8_t(last.length);
      distances[k] = uint16_t(last.distance);
      matcher.Insert(v, q, uint64_t(q));
    }
    parser.Parse(v + p, n, items);
  }
  return items;
}

template <class Matcher>
uint64_t EncodeBlocks(Source& data, int extraLength, int threads, const StreamSink& sink) {
  ItemWriter writer(sink, extraLength);
  ForEachPiece(
      data, threads, [extraLength](const Piece& piece) { return ParsePiece<Matcher>(piece, extraLength); },
      [&writer](const Piece&, const ItemList& items) { writer.Put(items); });
  return writer.Finish();
}

// ---- Best --------------------------------------------------------------------

// Exact longest matches: for each position p, the largest min(common
// length, distance) over all distances 1..Reach, capped at `cap`.
//
// Distances of `cap` or more can never cut a match short; their positions
// live in binary trees of suffixes (one per hash of the first four bytes),
// which a position joins `cap` steps after it has been passed, and in a
// hash chain of their first three bytes (for matches of exactly three).
// The nearer positions come from a short hash chain and are tried farthest
// first, since a nearer distance allows a shorter match. Where the match of
// the previous position still reaches `cap` bytes at the same distance,
// nothing longer can exist and the searches are skipped.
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
  int32_t* Pair(int32_t pos) { return &son_[size_t(2 * (pos & (Reach - 1)))]; }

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
    int32_t* slot[2] = {Pair(u) + 1, Pair(u)};  // where the next node above / below u goes
    int32_t known[2] = {0, 0};                  // common length with the nearest bounds
    while (cur >= lowest) {
      int32_t length = Common(v + cur, v + u, std::min(known[0], known[1]), cap_);
      int32_t* pair = Pair(cur);
      if (length == cap_) {  // u replaces a node equal to it as far as matches go
        *slot[1] = pair[0];
        *slot[0] = pair[1];
        return;
      }
      int side = v[cur + length] < v[u + length];
      *slot[side] = cur;
      slot[side] = pair + side;
      cur = pair[side];
      known[side] = length;
    }
    *slot[0] = NoPosition;
    *slot[1] = NoPosition;
  }

  void Search(const uint8_t* v, int32_t p, int32_t limit, int32_t& bestLength, Found& best) {
    const int32_t lowest = p - Reach;
    int32_t cur = head_[Hash4<HashBits>(v + p)];
    int32_t known[2] = {0, 0};
    int32_t length = 0, at = 0;
    while (cur >= lowest) {
      int32_t l = Common(v + cur, v + p, std::min(known[0], known[1]), limit);
      bool longer = l > length;
      length = longer ? l : length;
      at = longer ? cur : at;
      if (l == limit) break;
      int side = v[cur + l] < v[p + l];
      known[side] = l;
      cur = Pair(cur)[side];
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

// The optimal parse as a shortest path over the positions 0..N (bytes
// produced): a literal is an edge of one step and 9 bits, a match of
// length L (3..17, or the long length) an edge of L steps and 17 bits,
// available wherever the longest match is at least L long. Costs are pushed
// forward as keys (bits, then the length of the last edge), so that among
// equal costs the later start wins, which makes the paths into neighbouring
// positions meet soon. Whenever every path that the rest of the input may
// still extend has met at one position, the parse up to there is final and
// is written out. Inside a long uniform repeat, paths of equal cost can
// stay apart (the long pieces in different places) until the repeat ends;
// after MostPending undecided positions the parse is settled at one node,
// which can cost a byte or two on such a repeat of 16 MiB or more.
class OptimalParser {
 public:
  OptimalParser(int extraLength, ItemWriter& writer)
      : long_(LongLength(extraLength)), writer_(writer), keys_(KeyWindow, Infinite) {
    keys_[0] = 0;
    // Left uninitialised: every entry is written before it is read, and
    // only the pages written take memory.
    choice_.reset(new uint8_t[size_t(MostPending) + 1]);
    distance_.reset(new uint16_t[size_t(MostPending) + 1]);
    byte_.reset(new uint8_t[size_t(MostPending) + 1]);
  }

  // Nodes n .. n + count - 1 (nodes come in order 0, 1, ...), with the
  // longest match at each (length << 16 | distance) and the content byte
  // there. Between the nodes where the key window wraps, the parse is
  // settled or a commit is tried (each taken by Event), the nodes run on
  // locals: every byte stored could otherwise alias the parser's state.
  void Nodes(int64_t n, const uint32_t* found, const uint8_t* bytes, int32_t count) {
    const int64_t end = n + count;
    while (n < end) {
      const int64_t calm = std::min({end, keyBase_ + int64_t(keys_.size()) - long_, base_ + MostPending, base_ + nextTry_});
      uint64_t* const keys = keys_.data();
      uint8_t* const choice = choice_.get();
      uint16_t* const distance = distance_.get();
      uint8_t* const byte = byte_.get();
      const int64_t keyBase = keyBase_, base = base_;
      const int32_t longLength = long_;
      for (; n < calm; ++n, ++found, ++bytes) {
        uint64_t* key = keys + (n - keyBase);
        key[longLength] = Infinite;
        choice[n - base] = uint8_t(key[0]);
        byte[n - base] = *bytes;
        distance[n - base] = uint16_t(*found);
        Push(key, *found, longLength);
      }
      if (n < end) Event(n++, *found++, *bytes++);
    }
  }

  // After the last node N: writes the path into N.
  void Finish(int64_t n) {
    Settle(n, keys_[size_t(n - keyBase_)]);
    Commit(n, n);
  }

 private:
  static constexpr size_t KeyWindow = 1 << 12;
  static constexpr uint64_t Infinite = std::numeric_limits<uint64_t>::max() / 4;
  static constexpr int64_t FirstTry = 1 << 16;
  static constexpr int64_t MostPending = int64_t(1) << 24;

  // Node n where the key window wraps, the parse is settled or a commit is
  // tried.
  void Event(int64_t n, uint32_t found, uint8_t b) {
    size_t k = size_t(n - keyBase_);
    if (k + size_t(long_) >= keys_.size()) {  // keep the keys of n .. n + long - 1 in front
      std::copy(keys_.begin() + std::ptrdiff_t(k), keys_.begin() + std::ptrdiff_t(k) + long_, keys_.begin());
      keyBase_ = n;
      k = 0;
    }
    uint64_t* key = keys_.data() + k;
    key[long_] = Infinite;
    Settle(n, key[0]);
    if (n - base_ >= MostPending) Force(n, key);
    byte_[size_t(n - base_)] = b;
    distance_[size_t(n - base_)] = uint16_t(found);
    Push(key, found, long_);
    if (n - base_ >= nextTry_) TryCommit(n);
  }

  // Pushes the edges out of the node whose key (final) is key[0]: the
  // literal, and all fifteen short lengths unrolled and without branches (a
  // length beyond the match gets a key of all ones, which never wins), and
  // the long length. (Inlined into the node loop, where it is the work.)
  [[gnu::always_inline]] static void Push(uint64_t* key, uint32_t found, int32_t longLength) {
    const uint64_t here = key[0] >> 8;
    key[1] = std::min(key[1], (here + LiteralBits) << 8 | 1);
    const int32_t length = int32_t(found >> 16);
    if (length < MinLength) return;
    const uint64_t c = (here + MatchBits) << 8;
    auto relax = [&](int32_t l) {
      uint64_t beyond = uint64_t((int64_t(length) - l) >> 63);
      key[l] = std::min(key[l], (c | uint64_t(l)) | beyond);
    };
    [&]<int32_t... L>(std::integer_sequence<int32_t, L...>) {
      (relax(MinLength + L), ...);
    }(std::make_integer_sequence<int32_t, ShortMax - MinLength + 1>{});
    if (length >= longLength) key[longLength] = std::min(key[longLength], c | uint64_t(longLength));
  }

  // Node n's cost is final: keeps the length of its last edge.
  void Settle(int64_t n, uint64_t key) {
    choice_[size_t(n - base_)] = uint8_t(key);
  }

  // The paths that may still be extended end in nodes n + 1 - long .. n
  // (n is the newest node whose edges have been pushed). Walks them back
  // together, newest node first, until one node is left: every final path
  // passes through it.
  void TryCommit(int64_t n) {
    const int64_t first = std::max(base_, n + 1 - long_);
    marks_.assign(size_t(n - base_) / 64 + 1, 0);
    auto marked = [&](int64_t y) { return (marks_[size_t(y - base_) / 64] >> ((y - base_) % 64) & 1) != 0; };
    auto mark = [&](int64_t y) { marks_[size_t(y - base_) / 64] |= uint64_t(1) << ((y - base_) % 64); };
    int64_t count = 0;
    for (int64_t y = first; y <= n; ++y) mark(y), ++count;
    int64_t meet = base_;
    for (int64_t y = n; y > base_; --y) {
      if (!marked(y)) continue;
      if (count == 1) {
        meet = y;
        break;
      }
      int64_t from = y - choice_[size_t(y - base_)];
      assert(from >= base_);
      if (marked(from))
        --count;
      else
        mark(from);
    }
    if (meet > base_) Commit(meet, n);
    nextTry_ = std::max(FirstTry, 2 * (n - base_));
  }

  // The paths have not met for MostPending nodes (a uniform repeat that
  // long): the parse is made to pass through node n, whose cost is final,
  // and what earlier nodes pushed beyond n is forgotten.
  void Force(int64_t n, uint64_t* key) {
    Commit(n, n);
    for (int32_t k = 1; k < long_; ++k) key[k] = Infinite;
    nextTry_ = FirstTry;
  }

  // Writes the path from base_ into node `to` and makes `to` the new base;
  // the nodes up to `last` are kept.
  void Commit(int64_t to, int64_t last) {
    path_.clear();
    for (int64_t y = to; y > base_;) {
      int32_t length = choice_[size_t(y - base_)];
      y -= length;
      path_.push_back(uint8_t(length));
    }
    int64_t pos = base_;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      if (*it == 1)
        writer_.Literal(byte_[size_t(pos - base_)]);
      else
        writer_.Match(distance_[size_t(pos - base_)], *it);
      pos += *it;
    }
    const auto from = std::ptrdiff_t(to - base_), end = std::ptrdiff_t(last - base_) + 1;
    std::copy(choice_.get() + from, choice_.get() + end, choice_.get());
    std::copy(distance_.get() + from, distance_.get() + end, distance_.get());
    std::copy(byte_.get() + from, byte_.get() + end, byte_.get());
    base_ = to;
  }

  const int32_t long_;
  ItemWriter& writer_;
  std::vector<uint64_t> keys_;  // by node - keyBase_: bits << 8 | length of the last edge
  int64_t keyBase_ = 0;
  int64_t base_ = 0;                // the node all remaining paths start from
  int64_t nextTry_ = FirstTry;      // pending count for the next commit attempt
  std::unique_ptr<uint8_t[]> choice_;     // by node - base_: length of the last edge into it
  std::unique_ptr<uint16_t[]> distance_;  // by node - base_: distance of the longest match there
  std::unique_ptr<uint8_t[]> byte_;       // by node - base_: the content byte there
  std::vector<uint64_t> marks_;  // bits by node - base_
  std::vector<uint8_t> path_;  // edge lengths, newest first
};

// One piece's exact longest matches (length << 16 | distance by position):
// the History positions enter the matcher first.
std::vector<uint32_t> MatchPiece(const Piece& piece, int32_t cap) {
  TreeMatcher matcher(cap);
  std::vector<uint32_t> found(size_t(piece.count));
  const uint8_t* v = piece.bytes.get();
  for (int32_t p = 0; p < piece.first + piece.count; ++p) {
    const Found f = matcher.Step(v, p, piece.end);
    if (p >= piece.first) found[size_t(p - piece.first)] = uint32_t(f.length) << 16 | uint32_t(f.distance);
  }
  return found;
}

uint64_t EncodeOptimal(Source& data, int extraLength, int threads, const StreamSink& sink) {
  ItemWriter writer(sink, extraLength);
  OptimalParser parser(extraLength, writer);
  const int32_t cap = LongLength(extraLength);
  ForEachPiece(
      data, threads, [cap](const Piece& piece) { return MatchPiece(piece, cap); },
      [&parser](const Piece& piece, const std::vector<uint32_t>& found) {
        parser.Nodes(piece.node, found.data(), piece.bytes.get() + piece.first, piece.count);
      });
  parser.Finish(int64_t(data.Size()));
  return writer.Finish();
}

}  // namespace

SpanSource::SpanSource(std::span<const uint8_t> data) : data_(data) {}

uint64_t SpanSource::Size() const { return data_.size(); }

void SpanSource::Read(uint64_t offset, uint8_t* out, size_t n) {
  assert(offset <= data_.size() && n <= data_.size() - offset);
  if (n > 0) std::memcpy(out, data_.data() + offset, n);
}

uint64_t EncodeStream(Source& data, Level level, int extraLength, const StreamSink& sink, int threads) {
  if (extraLength < 0 || extraLength > MaxExtraLength)
    throw std::invalid_argument("ExtraLength must lie in 0.." + std::to_string(MaxExtraLength));
  switch (level) {
    case Level::Fast:  // searches only where the carried match is shorter than 18
      return EncodeBlocks<LightMatcher<4, 1, 1, 18>>(data, extraLength, threads, sink);
    case Level::Normal:  // searches at every position
      return EncodeBlocks<LightMatcher<8, 8, 2, MaxExtraLength + 19>>(data, extraLength, threads, sink);
    case Level::Best:
      return EncodeOptimal(data, extraLength, threads, sink);
  }
  throw std::invalid_argument("unknown level");
}

std::vector<uint8_t> EncodeStream(std::span<const uint8_t> data, Level level, int extraLength) {
  SpanSource source(data);
  std::vector<uint8_t> out;
  out.reserve(data.size() / 2 + 64);
  EncodeStream(source, level, extraLength,
               [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  return out;
}

std::vector<uint8_t> EncodeStream(std::span<const uint8_t> data, Level level) {
  return EncodeStream(data, level, ChooseExtraLength(data));
}

}  // namespace qrx
