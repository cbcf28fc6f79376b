// The input of the ExtraLength scan: the virtual sequence "0000" followed
// by the content, over a range of it, in a sliding buffer.
//
// Window promises:
// - Positions are indices into Bytes(); index i of a fresh window is
//   virtual index from + i ('0' below Prefix, content byte i - Prefix from
//   there). Base() is the virtual index of position 0.
// - Before looking at a position p, ask NeedsSlide(p); after Slide(p), at
//   least Ahead bytes from p on are in the buffer (fewer only where the
//   range ends: then up to End()), and Keep bytes behind p are still there.
// - A slide moves the buffer down by a multiple of Reach and returns by how
//   much, so that tables indexed by position modulo Reach keep their
//   meaning once their positions are lowered by the same amount.
// - Slack bytes past End() are readable (their values are unspecified).
// - The content is read from the Source front to back, each byte once, in
//   reads of at most the buffer's size (Keep + Chunk + Ahead), on the
//   thread that constructs and slides; whatever the Source throws goes out
//   of the constructor or of Slide.
// It never moves the buffer other than in Slide, and never reads outside
// the range it was given.

#ifndef QRX_ENCODE_WINDOW_H
#define QRX_ENCODE_WINDOW_H

#include <cstdint>
#include <vector>

#include "encode/encoder.h"
#include "encode/item_rules.h"

namespace qrx::encode {

class Window {
 public:
  static constexpr int32_t Keep = 2 * Reach;    // history kept behind a position
  static constexpr int32_t Ahead = Reach + 64;  // bytes ensured in front of a position
  static constexpr int32_t Chunk = 1 << 20;
  static constexpr int32_t Slack = 16;  // readable bytes behind the end

  // The virtual range [from, to) (0 <= from <= to <= Prefix + the
  // Source's size); the first chunk is read at once.
  Window(Source& data, int64_t from, int64_t to);

  const uint8_t* Bytes() const { return buf_.data(); }
  int32_t End() const { return end_; }
  int64_t Base() const { return base_; }

  // True when p needs a slide before Ahead bytes from p on can be looked at.
  bool NeedsSlide(int32_t p) const { return p + Ahead > end_ && next_ < to_; }

  // Drops history older than Keep behind p and loads more; returns the
  // amount by which every position decreases.
  int32_t Slide(int32_t p);

 private:
  void Load();

  Source& data_;
  std::vector<uint8_t> buf_;
  int32_t end_ = 0;
  int64_t base_;
  int64_t next_;
  int64_t to_;
};

}  // namespace qrx::encode

#endif
