// The top of the encoder: each level put together from its parts (see
// encode/encoder.h for what they make).
// - Fast: pieces worked on by the threads, each parsed in one pass by a
//   fresh matcher of its own (encode/fast_parser.h); the pieces' items go
//   to the writer in order.
// - Normal: the same, each piece matched by a fresh light matcher
//   (encode/light_matcher.h) and parsed block by block
//   (encode/block_parser.h).
// - Best: pieces' exact longest matches and their shortest paths from a
//   little before them made by the threads (encode/tree_matcher.h,
//   encode/optimal_parser.h), taken over by the one shortest path over all
//   positions in order where they join it.
// Pieces and their order: encode/pieces.h, encode/thread_pool.h; the
// stream's bytes: encode/items.h; the ExtraLength: encode/extra_length.cpp.
#include "encode/encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "encode/block_parser.h"
#include "encode/fast_parser.h"
#include "encode/item_rules.h"
#include "encode/items.h"
#include "encode/light_matcher.h"
#include "encode/optimal_parser.h"
#include "encode/pieces.h"
#include "encode/tree_matcher.h"
#include "encode/vector_forms.h"

namespace qrx {

using namespace encode;

namespace {

// ---- Fast and Normal ---------------------------------------------------------

constexpr int32_t SparseAfter = 64;

// One piece's parse: the History positions enter the matcher, then each
// block of the piece is matched and parsed. Inlined into the two forms
// below.
template <class Matcher>
[[gnu::always_inline]] inline ItemList ParsePiece(const Piece& piece, int extraLength) {
  const int32_t longLength = LongLength(extraLength);
  constexpr int32_t Block = BlockParser::Block;
  auto owned = std::make_unique<Matcher>();
  Matcher& matcher = *owned;
  BlockParser parser(extraLength);
  uint8_t* lengths = parser.Lengths();
  uint16_t* distances = parser.Distances();
  const uint8_t* v = piece.bytes.get();
  // The piece's fields in locals: the stores into the parser's lengths
  // could alias them, which would reload them at every position.
  const int32_t end = piece.end;
  for (int32_t q = 0; q < piece.first; ++q) matcher.Insert(v, q, uint64_t(q));
  // At most a byte and a bit a position (a match covers three or more
  // with two bytes).
  std::vector<uint8_t> bytes(size_t(piece.count));
  std::vector<uint64_t> bits(size_t(piece.count) / 64 + 1);
  ItemCursor items{bytes.data(), bits.data(), 0};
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
        last = matcher.FindAndInsert(v, q, uint64_t(q), std::min(longLength, end - q), last);
        misses = last.length == 0 ? misses + 1 : 0;
      } else {
        matcher.Insert(v, q, uint64_t(q));
        last = Found{};
        ++misses;
      }
      lengths[k] = uint8_t(last.length);
      distances[k] = uint16_t(last.distance);
    }
    parser.Parse(v + p, n, items);
  }
  bytes.resize(size_t(items.out - bytes.data()));
  return ItemList(extraLength, items.count, std::move(bytes), std::move(bits));
}

// ParsePiece compiled twice, for any x86-64 and for processors with AVX2
// and BMI, chosen once on the first encoding. The same code, so the same
// items; the second form only encodes it in fewer instructions
// (three-operand vector forms, shifts and bit counts without moves; about
// 1 % fewer and 2 % less time on text).
template <class Matcher>
ItemList ParsePiecePlain(const Piece& piece, int extraLength) {
  return ParsePiece<Matcher>(piece, extraLength);
}

#if defined(QRX_ENCODE_WIDE)
template <class Matcher>
__attribute__((target("avx2,bmi,bmi2,popcnt"))) ItemList ParsePieceWide(const Piece& piece, int extraLength) {
  return ParsePiece<Matcher>(piece, extraLength);
}
#endif

template <class Matcher>
uint64_t EncodeBlocks(Source& data, int extraLength, int threads, const StreamSink& sink) {
  ItemWriter writer(sink, extraLength);
#if defined(QRX_ENCODE_WIDE)
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  auto parse = [extraLength](const Piece& piece) {
    return wide ? ParsePieceWide<Matcher>(piece, extraLength) : ParsePiecePlain<Matcher>(piece, extraLength);
  };
#else
  auto parse = [extraLength](const Piece& piece) { return ParsePiecePlain<Matcher>(piece, extraLength); };
#endif
  ForEachPiece(data, threads, parse, [&writer](const Piece&, const ItemList& items) { writer.Put(items); });
  return writer.Finish();
}

// ---- Fast --------------------------------------------------------------------

uint64_t EncodeFast(Source& data, int extraLength, int threads, const StreamSink& sink) {
  ItemWriter writer(sink, extraLength);
  ForEachPiece(
      data, threads, [extraLength](const Piece& piece) { return FastParse(piece, extraLength); },
      [&writer](const Piece&, const ItemList& items) { writer.Put(items); });
  return writer.Finish();
}

// ---- Best --------------------------------------------------------------------

uint64_t EncodeOptimal(Source& data, int extraLength, int threads, const StreamSink& sink) {
  ItemWriter writer(sink, extraLength);
  OptimalParser parser(extraLength, writer);
  const int32_t cap = LongLength(extraLength);
  ForEachPiece(
      data, threads,
      [cap, extraLength](const Piece& piece) {
        const int32_t lead = std::min(piece.first - Prefix, ParsedAhead::Lead);
        return ParseAhead(LongestMatches(piece, cap, lead), lead, piece.count, extraLength);
      },
      [&parser](const Piece& piece, const ParsedAhead& ahead) {
        parser.Piece(piece.node, ahead, piece.bytes.get() + piece.first, piece.count);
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
    case Level::Fast:
      return EncodeFast(data, extraLength, threads, sink);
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
  return EncodeStream(data, level, ChooseExtraLength(data, level));
}

}  // namespace qrx
