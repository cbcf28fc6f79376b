// Items of the stream and how they are written: the packed form of a
// literal or a match, a piece's items listed for the writer, and the
// writer that puts items into flag groups and hands the stream to the sink.
//
// Item form: 17 bits, its first byte in bits 0..7, a match's second byte
// in bits 8..15, bit 16 set for a match. A match is its 16-bit code high
// byte first: the length code (0..14 for 3..17 bytes, 15 for the long
// length) in the top 4 bits, the offset (distance - 1) in the low 12.
//
// Neither ItemList nor ItemWriter checks the items it is given: a match
// must have distance 1..Reach, a length 3..17 or exactly the long length
// of the ExtraLength they were made for, and no more than its distance
// (asserted in debug builds).
//
// The per-item calls are inline: the parsers call them for every item.

#ifndef QRX_ENCODE_ITEMS_H
#define QRX_ENCODE_ITEMS_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "encode/encoder.h"
#include "encode/item_rules.h"

namespace qrx::encode {

inline uint32_t LiteralItem(uint8_t b) { return b; }

inline uint32_t MatchItem(int32_t distance, int32_t length, int32_t longLength) {
  assert(distance >= 1 && distance <= Reach && length <= distance);
  assert((length >= MinLength && length <= ShortMax) || length == longLength);
  const uint32_t code = MatchCode(distance, length, longLength);
  return 1u << 16 | (code & 0xFF) << 8 | code >> 8;
}

// The items of one piece of the content, in order, for the writer: their
// bytes back to back (one for a literal, two for a match, as the stream
// holds them) and a bit for each, set for a match. Grows without bound;
// holds no flag bytes.
class ItemList {
 public:
  explicit ItemList(int extraLength) : long_(LongLength(extraLength)) {}

  // A list put together elsewhere: `count` items whose bytes are `bytes`
  // and whose bits are `matches` (item i's in bit i % 64 of word i / 64; at
  // least one word for every 64 items begun, the bits past the last item
  // clear). For a parser that keeps the list's state in its own registers.
  ItemList(int extraLength, size_t count, std::vector<uint8_t> bytes, std::vector<uint64_t> matches)
      : long_(LongLength(extraLength)), count_(count), bytes_(std::move(bytes)), matches_(std::move(matches)) {
    assert(matches_.size() >= (count_ + 63) / 64);
  }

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
  // The eight bits of items i .. i + 7 (i + 8 <= Count()), item i in bit 0.
  uint32_t EightBits(size_t i) const {
    const size_t word = i / 64, bit = i % 64;
    uint64_t bits = matches_[word] >> bit;
    if (bit > 56) bits |= matches_[word + 1] << (64 - bit);
    return uint32_t(bits & 0xFF);
  }
  const uint8_t* Bytes() const { return bytes_.data(); }
  size_t ByteCount() const { return bytes_.size(); }

 private:
  [[gnu::always_inline]] void Mark(uint64_t match) {
    if (count_ % 64 == 0) matches_.push_back(0);
    matches_.back() |= match << (count_ % 64);
    ++count_;
  }

  int32_t long_;
  size_t count_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> matches_;
};

// Writes the stream: the parameter byte, then the items given in flag
// groups (a flag byte, bit 7 for the group's first item, then its eight
// items' bytes), straight into the piece of the stream that goes to the
// sink next.
//
// ItemWriter promises:
// - The sink gets the stream in order, in pieces of about Chunk bytes (cut
//   after a group; the last one at Finish may be shorter), each span valid
//   only during the call; the sink is called only from within Literal,
//   Match, Put, PutPath and Finish, on the calling thread.
// - Items given one by one and lists given whole make the same stream in
//   any mix: a list continues the group left open.
// - Finish ends the last group, dropping a group without items (but an
//   empty stream still gets its one flag byte), hands over the rest, and
//   returns the stream's size. Nothing may be written after Finish.
// Whatever the sink throws goes out of the call that made it; the writer
// is then of no further use.
class ItemWriter {
 public:
  static constexpr size_t Chunk = size_t(1) << 16;

  // The sink must outlive the writer.
  ItemWriter(const StreamSink& sink, int extraLength);

  void Literal(uint8_t b) { Put(LiteralItem(b)); }
  void Match(int32_t distance, int32_t length) { Put(MatchItem(distance, length, long_)); }

  // One item in its packed form. Without a branch between literal and
  // match: both bytes are stored, the second one only counts for a match.
  void Put(uint32_t item) {
    const uint32_t match = item >> 16;
    out_[fill_] = uint8_t(item);
    out_[fill_ + 1] = uint8_t(item >> 8);
    fill_ += 1 + match;
    out_[flag_] = uint8_t(out_[flag_] | match << (7 - items_));
    if (++items_ == 8) EndGroup();
  }

  // A piece's items: whole groups are put together from the list's bits
  // and bytes at once, the rest item by item.
  void Put(const ItemList& list);

  // A parse's path from a node on: `edges` edge lengths, the last edge's
  // first (newestFirst[edges - 1] is the first edge's); an edge of 1 is the
  // literal bytes[k], a longer one a match of distances[k] at its node k
  // (nodes counted from the path's start). The same items as Literal and
  // Match one by one, with the writer's state kept in registers.
  void PutPath(const uint8_t* newestFirst, size_t edges, const uint8_t* bytes, const uint16_t* distances);

  uint64_t Finish();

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

  void Flush();

  const StreamSink& sink_;
  const int32_t long_;
  std::unique_ptr<uint8_t[]> out_;  // Chunk bytes and room for a group beyond
  size_t fill_ = 0;
  size_t flag_ = 0;  // where the open group's flag byte is
  uint32_t items_ = 0;
  uint64_t written_ = 0;
};

}  // namespace qrx::encode

#endif
