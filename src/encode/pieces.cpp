/*
 * Cuts the content into overlapping buffers: each call to Next copies in the tail kept by the call
 * before, reads only the bytes beyond it, and keeps a new tail.
 */
#include "encode/pieces.h"

#include <algorithm>
#include <cassert>

namespace qrx::encode {

PieceReader::PieceReader(Source& data) : data_(data), size_(int64_t(data.Size())) {
  held_.assign(size_t(Prefix), Fill);
}

bool PieceReader::Next(Piece& piece) {
  if (next_ >= size_) return false;
  const int64_t start = Prefix + next_, stop = Prefix + std::min(size_, next_ + PieceSize);
  const int64_t from = std::max<int64_t>(0, start - History), to = std::min(Prefix + size_, stop + LookAhead);
  assert(from == heldFrom_);
  const int64_t have = heldFrom_ + int64_t(held_.size());
  piece.bytes.reset(new uint8_t[size_t(to - from) + Piece::Slack]);
  uint8_t* const bytes = piece.bytes.get();
  std::copy(held_.begin(), held_.end(), bytes);
  // Nothing is left to read when the previous piece's look-ahead already reached the end of the
  // content.
  if (to > have) data_.Read(uint64_t(have - Prefix), bytes + (have - from), size_t(to - have));
  std::fill_n(bytes + (to - from), Piece::Slack, uint8_t(0));
  piece.first = int32_t(start - from);
  piece.count = int32_t(stop - start);
  piece.end = int32_t(to - from);
  piece.node = next_;
  // Must match the `from` the next call computes, as its start is this stop.
  heldFrom_ = std::max<int64_t>(0, stop - History);  // the next piece's start
  held_.assign(bytes + (heldFrom_ - from), bytes + (to - from));
  next_ += piece.count;
  return true;
}

}  // namespace qrx::encode
