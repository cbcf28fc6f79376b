#include "encode/optimal_parser.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "encode/vector_forms.h"

#if defined(QRX_ENCODE_WIDE)
#include <immintrin.h>
#endif

#include "encode/item_rules.h"

namespace qrx::encode {
namespace {

// Pushes the edges out of the node whose key (final) is key[0]: the
// literal, and all fifteen short lengths unrolled and without branches (a
// length beyond the match gets a key of all ones, which never wins), and
// the long length. (Inlined into the node loop, where it is the work.)
[[gnu::always_inline]] inline void Push(uint64_t* key, uint32_t found, int32_t longLength) {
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


#if defined(QRX_ENCODE_WIDE)
#define QRX_AHEAD_WIDE 1
// ParseAhead's nodes key[0], key[1], ... key[count - 1] with AVX-512 (its
// loop on one stretch of the key window; choice, where not null, takes the
// length of each node's last edge): the same keys to the bit as Push node
// by node. The keys of the 18 nodes from the current one on stay in three
// registers (lane l: node + l), the fifteen short lengths taken in by
// masked minimums, and move on by one lane a node; those from 18 on stay in
// memory, where the long length's edges go; the current node's own key
// is a plain number, its literal edge a plain minimum. So a node waits on
// the one before only through that number (the registers' chain spans
// three nodes: the literal never touches the lanes, and the next node's
// key is taken a node early). key[0, count + 18)
// must be there; it is all written back at the end. (GCC's own AVX-512
// headers leave a value they never read undefined, which its warnings
// take for a fault.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,sse4.1"))) void AheadNodesWide(uint64_t* key, const uint32_t* found, uint8_t* choice,
                                                               int32_t count, int32_t longLength) {
  const __m512i lanes0 = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i lanes1 = _mm512_add_epi64(lanes0, _mm512_set1_epi64(8));
  const __m512i lanes2 = _mm512_add_epi64(lanes0, _mm512_set1_epi64(16));
  __m512i z0 = _mm512_loadu_si512(key), z1 = _mm512_loadu_si512(key + 8);
  __m512i z2 = _mm512_maskz_loadu_epi64(0x3, key + 16);
  uint64_t k0 = key[0];
  uint64_t next = key[1];  // node i + 1's key, as far as nodes before i reach it
  for (int32_t i = 0; i < count; ++i) {
    if (choice != nullptr) choice[i] = uint8_t(k0);
    const uint64_t here = k0 >> 8;
    const int32_t length = int32_t(found[i] >> 16);
    const uint64_t c = (here + MatchBits) << 8;
    // Node i + long is first reached here (Push's slot reset and minimum).
    key[i + longLength] = length >= longLength ? c | uint64_t(longLength) : ParsedAhead::Unreached;
    // No match of i or i + 1 reaches i + 2: its key, but for the literal
    // of i + 1, is known before node i's edges go in (lane 2 now).
    const uint64_t later = uint64_t(_mm_cvtsi128_si64(_mm512_extracti32x4_epi32(z0, 1)));
    const uint32_t top = uint32_t(std::min(length, ShortMax));
    const uint32_t lengths = ((2u << top) - 1) & ~7u;  // lanes MinLength..top
    const __m512i vc = _mm512_set1_epi64(int64_t(c));
    z0 = _mm512_mask_min_epu64(z0, __mmask8(lengths & 0xFF), z0, _mm512_or_si512(vc, lanes0));
    z1 = _mm512_mask_min_epu64(z1, __mmask8(lengths >> 8), z1, _mm512_or_si512(vc, lanes1));
    z2 = _mm512_mask_min_epu64(z2, __mmask8(lengths >> 16), z2, _mm512_or_si512(vc, lanes2));
    z0 = _mm512_alignr_epi64(z1, z0, 1);
    z1 = _mm512_alignr_epi64(z2, z1, 1);
    z2 = _mm512_alignr_epi64(z2, z2, 1);
    z2 = _mm512_mask_set1_epi64(z2, 0x2, int64_t(key[i + 18]));
    k0 = std::min(next, (here + LiteralBits) << 8 | 1);
    next = later;
  }
  _mm512_storeu_si512(key + count, z0);
  _mm512_storeu_si512(key + count + 8, z1);
  _mm512_mask_storeu_epi64(key + count + 16, 0x3, z2);
  key[count] = k0;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

// The shortest paths from the lead's first node (key 0, every other node
// unreached): the keys run in a window of ParsedAhead::Window nodes,
// whose last `long` are moved to its front when it fills; each stretch of
// nodes goes through AheadNodesWide where the processor has AVX-512.
ParsedAhead ParseAhead(std::vector<uint32_t> found, int32_t lead, int32_t count, int extraLength) {
  const int32_t longLength = LongLength(extraLength);
  constexpr int32_t Window = ParsedAhead::Window;
  ParsedAhead out;
  out.choice.reset(new uint8_t[size_t(count)]);
  std::vector<uint64_t> keys(size_t(Window) + size_t(longLength) + 1, ParsedAhead::Unreached);
  keys[0] = 0;
  const int32_t total = lead + count;
  uint8_t* const choice = out.choice.get() - lead;  // by node from the lead's first
#ifdef QRX_AHEAD_WIDE
  static const bool wide = __builtin_cpu_supports("avx512f");
#endif
  for (int32_t n = 0, keyBase = 0; n < total;) {
    if (n - keyBase >= Window) {
      std::copy_n(keys.begin() + (n - keyBase), longLength, keys.begin());
      keyBase = n;
    }
    const int32_t stop = std::min(total, keyBase + Window);
    if (n == lead) out.entry.assign(keys.begin() + (n - keyBase), keys.begin() + (n - keyBase) + longLength);
    const int32_t upto = n < lead ? std::min(stop, lead) : stop;
#ifdef QRX_AHEAD_WIDE
    if (wide) {
      AheadNodesWide(keys.data() + (n - keyBase), found.data() + n, n >= lead ? choice + n : nullptr, upto - n,
                     longLength);
      n = upto;
    }
#endif
    for (; n < upto; ++n) {
      uint64_t* key = keys.data() + (n - keyBase);
      key[longLength] = ParsedAhead::Unreached;
      if (n >= lead) choice[n] = uint8_t(key[0]);
      Push(key, found[size_t(n)], longLength);
    }
    if (n == total) out.exit.assign(keys.begin() + (n - keyBase), keys.begin() + (n - keyBase) + longLength);
  }
  found.erase(found.begin(), found.begin() + lead);
  out.found = std::move(found);
  return out;
}

OptimalParser::OptimalParser(int extraLength, ItemWriter& writer)
    : long_(LongLength(extraLength)), writer_(writer), keys_(KeyWindow, Infinite) {
  keys_[0] = 0;
  // Left uninitialised: every entry is written before it is read, and
  // only the pages written take memory.
  choice_.reset(new uint8_t[size_t(MostPending) + 1]);
  distance_.reset(new uint16_t[size_t(MostPending) + 1]);
  byte_.reset(new uint8_t[size_t(MostPending) + 1]);
  path_.reset(new uint8_t[size_t(MostPending)]);  // a path into node base_ + MostPending at most
}

// Between the nodes where the key window wraps, the parse is settled or a
// commit is tried (each taken by Event), the nodes run on locals: every
// byte stored could otherwise alias the parser's state.
void OptimalParser::Nodes(int64_t n, const uint32_t* found, const uint8_t* bytes, int32_t count) {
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

// The piece's paths worked out ahead join the parse where the keys its
// edges start from are those of the parse shifted by one cost: from there
// on every comparison comes out the same. Otherwise (or where the parse
// would have to be settled inside the piece) its nodes go in one by one.
bool OptimalParser::Piece(int64_t n, const ParsedAhead& ahead, const uint8_t* bytes, int32_t count) {
  assert(ahead.found.size() == size_t(count));
  const uint64_t* here = keys_.data() + (n - keyBase_);
  const uint64_t shift = (here[0] >> 8) - (ahead.entry[0] >> 8);  // modulo 2^64
  bool joins = n + count - base_ <= MostPending && ahead.entry.size() == size_t(long_);
  for (int32_t k = 0; joins && k < long_; ++k) {
    const uint64_t a = ahead.entry[size_t(k)], b = here[k];
    joins = a >= Infinite ? b >= Infinite : b < Infinite && b - (shift << 8) == a;
  }
  if (!joins) {
    Nodes(n, ahead.found.data(), bytes, count);
    return false;
  }
  const size_t at = size_t(n - base_);
  std::copy_n(ahead.choice.get(), count, choice_.get() + at);
  for (int32_t k = 0; k < count; ++k) distance_[at + size_t(k)] = uint16_t(ahead.found[size_t(k)]);
  std::copy_n(bytes, count, byte_.get() + at);
  const int64_t last = n + count - 1;
  keyBase_ = last + 1;
  for (int32_t k = 0; k < long_; ++k) {
    const uint64_t a = ahead.exit[size_t(k)];
    keys_[size_t(k)] = a >= Infinite ? Infinite : a + (shift << 8);
  }
  if (last - base_ >= nextTry_) TryCommit(last);
  return true;
}

void OptimalParser::Finish(int64_t n) {
  Settle(n, keys_[size_t(n - keyBase_)]);
  Commit(n, n);
}

// Node n where the key window wraps, the parse is settled or a commit is
// tried.
void OptimalParser::Event(int64_t n, uint32_t found, uint8_t b) {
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

// The paths that may still be extended end in nodes n + 1 - long .. n
// (n is the newest node whose edges have been pushed). Walks them back
// together, newest node first, until one node is left: every final path
// passes through it.
void OptimalParser::TryCommit(int64_t n) {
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
void OptimalParser::Force(int64_t n, uint64_t* key) {
  Commit(n, n);
  for (int32_t k = 1; k < long_; ++k) key[k] = Infinite;
  nextTry_ = FirstTry;
}

// Writes the path from base_ into node `to` and makes `to` the new base;
// the nodes up to `last` are kept.
void OptimalParser::Commit(int64_t to, int64_t last) {
  // Back from `to`, one edge after another: each load gives the next.
  const uint8_t* const choice = choice_.get();
  uint8_t* const path = path_.get();
  size_t edges = 0;
  for (int64_t y = to - base_; y > 0;) {
    const uint8_t length = choice[y];
    y -= length;
    path[edges++] = length;
  }
  writer_.PutPath(path, edges, byte_.get(), distance_.get());
  const auto from = std::ptrdiff_t(to - base_), end = std::ptrdiff_t(last - base_) + 1;
  std::copy(choice_.get() + from, choice_.get() + end, choice_.get());
  std::copy(distance_.get() + from, distance_.get() + end, distance_.get());
  std::copy(byte_.get() + from, byte_.get() + end, byte_.get());
  base_ = to;
}

}  // namespace qrx::encode
