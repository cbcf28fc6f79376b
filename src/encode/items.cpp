#include "encode/items.h"

#include <array>
#include <bit>
#include <cstring>
#include <span>

namespace qrx::encode {
namespace {

// The bits set in each byte (without a library call where the processor
// has no instruction for it).
constexpr auto Matches = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[size_t(b)] = uint8_t(std::popcount(unsigned(b)));
  return table;
}();

// Bit i moved to bit 7 - i: a flag byte from items' bits, first item in bit 0.
constexpr auto Reversed = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 8; ++i)
      if (b >> i & 1) table[size_t(b)] = uint8_t(table[size_t(b)] | 0x80 >> i);
  return table;
}();

}  // namespace

ItemWriter::ItemWriter(const StreamSink& sink, int extraLength)
    : sink_(sink), long_(LongLength(extraLength)), out_(new uint8_t[Chunk + 64]) {
  out_[0] = uint8_t(extraLength);
  fill_ = 1;
  Open();
}

void ItemWriter::Put(const ItemList& list) {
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

void ItemWriter::PutPath(const uint8_t* newestFirst, size_t edges, const uint8_t* bytes, const uint16_t* distances) {
  uint8_t* const out = out_.get();
  size_t fill = fill_, flag = flag_;
  uint32_t items = items_;
  uint32_t flags = out[flag];  // the open group's flag byte, stored at its end
  const int32_t longLength = long_;
  for (size_t k = 0; edges-- > 0;) {
    const int32_t length = newestFirst[edges];
    // A match's item is worked out at a literal too (MatchCode is plain
    // unsigned arithmetic for any length and distance) and masked away:
    // which of the two an edge is, is no branch.
    const uint32_t match = length == 1 ? 0 : 1;
    const uint32_t code = MatchCode(distances[k], length, longLength);
    const uint32_t matchItem = (code & 0xFF) << 8 | (code >> 8 & 0xFF);
    const uint32_t item = (matchItem & (0u - match)) | (bytes[k] & (match - 1));
    assert(!match || (1u << 16 | item) == MatchItem(distances[k], length, longLength));
    k += size_t(length);
    out[fill] = uint8_t(item);
    out[fill + 1] = uint8_t(item >> 8);
    fill += 1 + match;
    flags |= match << (7 - items);
    if (++items == 8) {
      out[flag] = uint8_t(flags);
      if (fill >= Chunk) {
        fill_ = fill;
        Flush();
        fill = fill_;
      }
      flag = fill++;
      flags = 0;
      items = 0;
    }
  }
  out[flag] = uint8_t(flags);
  fill_ = fill;
  flag_ = flag;
  items_ = items;
}

uint64_t ItemWriter::Finish() {
  if (items_ == 0 && written_ + fill_ > 2) fill_ = flag_;
  Flush();
  return written_;
}

void ItemWriter::Flush() {
  if (fill_ == 0) return;
  sink_(std::span<const uint8_t>(out_.get(), fill_));
  written_ += fill_;
  fill_ = 0;
}

}  // namespace qrx::encode
