// The choice of the ExtraLength (qrx::ChooseExtraLength in
// encode/encoder.h): a greedy scan counts the repeats of the content by
// length, and the ExtraLength whose pieces cover them in the fewest bits
// is taken.
//
// The parts below are what ChooseExtraLength is made of; each is
// deterministic, so the choice does not depend on the number of threads
// that scan the samples.

#ifndef QRX_ENCODE_EXTRA_LENGTH_H
#define QRX_ENCODE_EXTRA_LENGTH_H

#include <cstdint>
#include <vector>

#include "encode/encoder.h"

namespace qrx::encode {

// Lengths of repeats: counts by length up to Counted, longer ones listed
// one by one. Counts from several scans simply add up.
struct RepeatCounts {
  static constexpr int32_t Counted = 1 << 16;
  std::vector<uint64_t> counts = std::vector<uint64_t>(size_t(Counted), 0);
  std::vector<int64_t> longer;

  void Add(int64_t length) {
    if (length < Counted)
      ++counts[size_t(length)];
    else
      longer.push_back(length);
  }
};

// Greedy scan of the virtual range [from, to) ("0000", then the content;
// to <= 4 + data.Size()) with match lengths limited only by their
// distance. A match that goes on at the same distance where the previous
// one ended continues the same repeat (that is how a repeat longer than
// its distance, or than 4096 bytes, is copied). Adds to `counts` the
// repeats of 18 bytes or more that start at virtual index `record` or
// later. Reads the range from `data` front to back, each byte once, on the
// calling thread; whatever `data` throws goes out.
void ScanRepeats(Source& data, int64_t from, int64_t to, int64_t record, RepeatCounts& counts);

// The fewest bits for covering a repeat of `length` bytes (18 or more)
// with matches of the long length and of 3..17 bytes (one or two bytes
// left over are literals).
uint64_t CoverBits(int64_t length, int32_t longLength);

// The ExtraLength (0..MaxExtraLength) whose pieces cover the repeats
// counted in the fewest bits; the smallest of those that tie, 0 when
// there are no repeats.
int PickExtraLength(const RepeatCounts& repeats);

}  // namespace qrx::encode

#endif
