#include "encode/extra_length.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "encode/chain_matcher.h"
#include "encode/item_rules.h"
#include "encode/thread_pool.h"
#include "encode/window.h"

namespace qrx::encode {

void ScanRepeats(Source& data, int64_t from, int64_t to, int64_t record, RepeatCounts& counts) {
  Window src(data, from, to);
  ChainMatcher matcher;
  const uint8_t* v = src.Bytes();
  int32_t p = 0;
  int32_t inserted = 0;
  int64_t repeat = 0;        // length of the repeat in progress
  int64_t repeatStart = 0;   // its virtual start
  int32_t repeatDistance = 0;
  int32_t repeatEnd = -1;    // where it ends, as a position
  auto close = [&] {
    if (repeat > ShortMax && repeatStart >= record) counts.Add(repeat);
    repeat = 0;
  };
  while (true) {
    if (src.NeedsSlide(p)) {
      int32_t shift = src.Slide(p);
      p -= shift;
      inserted -= shift;
      repeatEnd -= shift;
      matcher.Rebase(shift);
    }
    if (p >= src.End()) break;
    for (int32_t last = std::min(p, src.End() - 2); inserted < last; ++inserted) matcher.Insert(v, inserted);
    inserted = std::max(inserted, p);
    Found f = matcher.Find(v, p, std::min(Reach, src.End() - p), 8);
    if (f.length >= MinLength) {
      if (repeat > 0 && repeatEnd == p && repeatDistance == f.distance) {
        repeat += f.length;
      } else {
        close();
        repeat = f.length;
        repeatStart = src.Base() + p;
        repeatDistance = f.distance;
      }
      p += f.length;
      repeatEnd = p;
    } else {
      close();
      ++p;
    }
  }
  close();
}

uint64_t CoverBits(int64_t length, int32_t longLength) {
  auto shortBits = [](int64_t rest) -> uint64_t {
    if (rest == 0) return 0;
    if (rest < MinLength) return uint64_t(LiteralBits * rest);
    return uint64_t(MatchBits) * uint64_t((rest + ShortMax - 1) / ShortMax);
  };
  int64_t most = length / longLength;
  uint64_t best = std::numeric_limits<uint64_t>::max();
  for (int64_t j = std::max<int64_t>(0, most - 2); j <= most; ++j)
    best = std::min(best, uint64_t(MatchBits) * uint64_t(j) + shortBits(length - j * longLength));
  return best;
}

int PickExtraLength(const RepeatCounts& repeats) {
  std::vector<std::pair<int64_t, uint64_t>> seen;  // length, count
  for (int32_t length = ShortMax + 1; length < RepeatCounts::Counted; ++length)
    if (repeats.counts[size_t(length)] != 0) seen.push_back({length, repeats.counts[size_t(length)]});
  for (int64_t length : repeats.longer) seen.push_back({length, 1});
  int bestLength = 0;
  uint64_t bestBits = std::numeric_limits<uint64_t>::max();
  for (int e = 0; e <= MaxExtraLength; ++e) {
    uint64_t bits = 0;
    for (auto [length, count] : seen) bits += count * CoverBits(length, LongLength(e));
    if (bits < bestBits) {
      bestBits = bits;
      bestLength = e;
    }
  }
  return bestLength;
}

namespace {

constexpr int64_t SampleChunk = int64_t(256) << 10;

// How much of large content the samples cover: at least `all` bytes and a
// 1 / `share` of it (content of `all` bytes or less is scanned whole). At
// Fast the scan would be a good share of the run (on 60 MB of text 4 MiB
// took as long as a twelfth of the parse), at Normal about 2 %, so both
// sample less (on the benchmark's corpora Normal chose the same either
// way).
struct SampleShare {
  int64_t all;
  int64_t share;
};

SampleShare SamplesFor(Level level) {
  if (level != Level::Best) return {int64_t(1) << 20, 64};
  return {int64_t(4) << 20, 16};
}

// A sample for the ExtraLength: the virtual range [from, to), whose repeats
// count from `start` on, read into memory.
struct Sample {
  int64_t from = 0, start = 0, to = 0;
  std::vector<uint8_t> bytes;  // the content bytes of the range

  int64_t First() const { return std::max<int64_t>(0, from - Prefix); }

  void Load(Source& data) {
    bytes.resize(size_t(to - Prefix - First()));
    data.Read(uint64_t(First()), bytes.data(), bytes.size());
  }
};

// The content as far as a sample holds it, read by content offset.
class HeldRange final : public Source {
 public:
  explicit HeldRange(const Sample& sample) : sample_(sample) {}
  uint64_t Size() const override { return uint64_t(sample_.to - Prefix); }
  void Read(uint64_t offset, uint8_t* out, size_t n) override {
    assert(int64_t(offset) >= sample_.First() && offset + n <= Size());
    std::memcpy(out, sample_.bytes.data() + (int64_t(offset) - sample_.First()), n);
  }

 private:
  const Sample& sample_;
};

}  // namespace
}  // namespace qrx::encode

namespace qrx {

using namespace encode;

int ChooseExtraLength(Source& data, int threads, Level level) {
  RepeatCounts counts;
  const int64_t n = int64_t(data.Size());
  const SampleShare sampled = SamplesFor(level);
  if (n <= sampled.all) {
    ScanRepeats(data, 0, n + Prefix, 0, counts);
    return PickExtraLength(counts);
  }
  // The samples are read in order here and scanned by the threads; their
  // counts simply add up.
  const int64_t budget = std::max(sampled.all, n / sampled.share);
  const int64_t samples = budget / SampleChunk;
  int64_t next = 0;
  auto read = [&](Sample& sample) {
    if (next == samples) return false;
    const int64_t start = Prefix + (n - SampleChunk) * next / std::max<int64_t>(1, samples - 1);
    sample.from = std::max<int64_t>(0, start - Reach);
    sample.start = start;
    sample.to = start + SampleChunk;
    sample.Load(data);
    ++next;
    return true;
  };
  auto scan = [](const Sample& sample) {
    auto found = std::make_unique<RepeatCounts>();
    HeldRange held(sample);
    ScanRepeats(held, sample.from, sample.to, sample.start, *found);
    return found;
  };
  InOrder<Sample>(threads, read, scan, [&counts](const Sample&, const std::unique_ptr<RepeatCounts>& found) {
    for (size_t i = 0; i < counts.counts.size(); ++i) counts.counts[i] += found->counts[i];
    counts.longer.insert(counts.longer.end(), found->longer.begin(), found->longer.end());
  });
  return PickExtraLength(counts);
}

int ChooseExtraLength(std::span<const uint8_t> data, Level level) {
  SpanSource source(data);
  return ChooseExtraLength(source, 1, level);
}

}  // namespace qrx
