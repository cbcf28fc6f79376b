// The parse of Fast and Normal: the shortest path over one block of
// positions, from one match per position.
//
// From each position the path may take a literal, a match of 3..17 bytes
// up to the match found there, or a match of the long length when the
// match found reaches that far (at the found match's distance in every
// case). Costs are counted as 9 bits a literal and 17 a match.
//
// BlockParser promises:
// - Parse writes items that cover positions 0..n-1 of the block exactly,
//   in order, the fewest bits of any such path over the matches given; its
//   path ends at the block's last byte (no match reaches past it).
// - The matches are the caller's: Lengths()[k] and Distances()[k] for
//   k < n (length 0, 1 or 2 for none, else at most the long length and
//   never longer than the distance, with the bytes there to match). They
//   are not checked, and Parse leaves them as they are.
// - Costs are kept modulo 2^16 (only differences between costs at most
//   the long length apart are compared, and those are small), so a block
//   may be as long as Block whatever its cost.
// - Parse does not allocate; a parser serves any number of blocks, one
//   after another, with the ExtraLength it was made for.

#ifndef QRX_ENCODE_BLOCK_PARSER_H
#define QRX_ENCODE_BLOCK_PARSER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encode/items.h"

namespace qrx::encode {

// Where a parse's items go: their bytes from `out` on and a bit for each,
// set for a match, item i's in bit i % 64 of bits[i / 64] (i counted from
// the first item of all, `count` those written so far), as the ItemList
// constructor from parts takes them. The caller makes room: at most a byte
// and a bit a position, the bits clear.
struct ItemCursor {
  uint8_t* out = nullptr;
  uint64_t* bits = nullptr;
  size_t count = 0;
};

class BlockParser {
 public:
  static constexpr int32_t Block = 1 << 15;

  explicit BlockParser(int extraLength);

  // Block entries each: the length and the distance of the match found at
  // each position of the block.
  uint8_t* Lengths() { return length_.data(); }
  uint16_t* Distances() { return distance_.data(); }

  // Positions 0..n-1 (1 <= n <= Block) of the block have their matches;
  // v points at position 0's byte. The items go to `items`, which moves on
  // past them.
  void Parse(const uint8_t* v, int32_t n, ItemCursor& items);

 private:
  static constexpr uint16_t Beyond = 0x4000;  // past the block's end

  // Parse's work, and its forms for any x86-64 and for AVX2 (see the .cpp).
  void ParseBody(const uint8_t* v, int32_t n, ItemCursor& items);
  void ParsePlain(const uint8_t* v, int32_t n, ItemCursor& items);
  void ParseWide(const uint8_t* v, int32_t n, ItemCursor& items);

  const int32_t long_;
  std::vector<uint8_t> length_;
  std::vector<uint16_t> distance_;
  std::vector<uint16_t> cost_;
};

}  // namespace qrx::encode

#endif
