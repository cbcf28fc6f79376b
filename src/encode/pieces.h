// The content cut into pieces that can be worked on side by side.
//
// What a piece yields (its matches, and at Fast and Normal its parse as
// well) depends only on its own bytes, the History bytes before it and the
// LookAhead bytes after it: a fresh matcher takes the History in first,
// and no match reaches beyond the LookAhead. So pieces can be worked on by
// any thread in any order and their results taken in order, and the
// stream is the same for any number of threads.

#ifndef QRX_ENCODE_PIECES_H
#define QRX_ENCODE_PIECES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "encode/encoder.h"
#include "encode/item_rules.h"
#include "encode/thread_pool.h"

namespace qrx::encode {

inline constexpr int32_t PieceSize = 1 << 18;
inline constexpr int32_t History = Reach + 256;  // all distances, and 256 more that every matcher takes in too
inline constexpr int32_t LookAhead = MaxExtraLength + 18 + 8;

struct Piece {
  // The virtual sequence ("0000", then the content) from History positions
  // before the piece (or its start) to LookAhead after it (or its end),
  // followed by Slack zero bytes.
  static constexpr int32_t Slack = 16;
  std::unique_ptr<uint8_t[]> bytes;
  int32_t first = 0;  // index of the piece's first position
  int32_t count = 0;  // its positions (1..PieceSize)
  int32_t end = 0;    // index past the last byte
  int64_t node = 0;   // content offset of the first position
};

// Cuts the content into pieces of PieceSize positions (the last one
// shorter), front to back.
//
// PieceReader promises: the Source is read front to back, each byte once,
// straight into the piece (the bytes two pieces share are kept from one to
// the next), on the thread that calls Next; Next fills every field of the
// piece it is given (a used one is overwritten whole). Empty content has no
// pieces. Whatever the Source throws goes out of Next.
class PieceReader {
 public:
  // The Source must outlive the reader and keep its size.
  explicit PieceReader(Source& data);

  // The next piece, or false after the last.
  bool Next(Piece& piece);

 private:
  Source& data_;
  const int64_t size_;
  int64_t next_ = 0;           // content offset of the next piece
  std::vector<uint8_t> held_;  // the virtual sequence from heldFrom_ on, already read
  int64_t heldFrom_ = 0;
};

// work(piece) for every piece of the content on up to `threads` threads,
// then take(piece, result) on the calling thread, piece by piece in order,
// as InOrder (encode/thread_pool.h) promises; the Source is read on the
// calling thread only.
template <class Work, class Take>
void ForEachPiece(Source& data, int threads, const Work& work, const Take& take) {
  PieceReader reader(data);
  InOrder<Piece>(threads, [&reader](Piece& piece) { return reader.Next(piece); }, work, take);
}

}  // namespace qrx::encode

#endif
