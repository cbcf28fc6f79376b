// The stream encoder: every level's streams decode, with a decoder written
// from the format and with the stub's own core, into exactly the content;
// they never lean on stale window bytes or leave the window; best is as
// small as any parse can be; the ExtraLength follows the repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "reference_decoder.h"

namespace qrxtest {
namespace {

using Bytes = std::vector<uint8_t>;
using qrx::Level;

constexpr Level Levels[] = {Level::Fast, Level::Normal, Level::Best};

const char* Name(Level level) {
  switch (level) {
    case Level::Fast:
      return "fast";
    case Level::Normal:
      return "normal";
    case Level::Best:
      return "best";
  }
  return "?";
}

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Repeat(const std::string& unit, size_t size) {
  Bytes out;
  while (out.size() < size) out.push_back(uint8_t(unit[out.size() % unit.size()]));
  return out;
}

Bytes Random(size_t size, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = uint8_t(rng() % uint32_t(alphabet));
  return out;
}

// Random bytes repeated with the period.
Bytes Periodic(size_t period, size_t size, uint32_t seed) {
  Bytes unit = Random(period, seed);
  return Repeat(std::string(unit.begin(), unit.end()), size);
}

// Words from a small vocabulary with line breaks and numbers: text with
// short and medium repeats at all distances.
Bytes Text(size_t size, uint32_t seed) {
  static const char* const words[] = {"the", "window", "fills", "downward", "and", "every", "match",
                                      "copies", "bytes", "from", "its", "offset", "of", "a",
                                      "flag", "group", "holds", "eight", "items", "stream",
                                      "literal", "entry", "0", "1999", "compaction", "=", ";"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += words[rng() % std::size(words)];
    s += rng() % 9 == 0 ? "\r\n" : " ";
  }
  s.resize(size);
  return Of(s);
}

// Copies of earlier stretches of `length` bytes at random distances between
// random filler: repeats of one exact length.
Bytes ExactRepeats(int length, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out = Random(512, seed);
  while (out.size() < size) {
    size_t from = out.size() - 200 - rng() % 300;
    for (int k = 0; k < length; ++k) out.push_back(out[from + size_t(k)]);
    for (int k = 0; k < 8; ++k) out.push_back(uint8_t(rng()));
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  std::string what;
  Bytes data;
};

std::vector<Case> RoundTripCases() {
  return {
      {"empty", {}},
      {"one byte", Of("x")},
      {"one '0'", Of("0")},
      {"two bytes", Of("ab")},
      {"run of 1000 'a'", Repeat("a", 1000)},
      {"run of 100000 zero bytes", Bytes(100000, 0)},
      {"run of '0' from the start", Repeat("0", 5000)},
      {"'0's, then text that starts with '0's", Concat({Of("0000000"), Text(3000, 7)})},
      {"\"000a000a\" from the start", Repeat("000a", 3000)},
      {"abab...", Repeat("ab", 20000)},
      {"abcabc...", Repeat("abc", 20000)},
      {"period 17", Repeat("0123456789abcdefg", 20000)},
      {"period 150", Periodic(150, 30000, 3)},
      {"period 4095", Periodic(4095, 40000, 4)},
      {"period 4097", Periodic(4097, 40000, 5)},
      {"random 64 KiB", Random(65536, 1)},
      {"random over 2 letters", Random(30000, 2, 2)},
      {"text 1000", Text(1000, 1)},
      {"text 4096", Text(4096, 2)},
      {"text 4097", Text(4097, 3)},
      {"text 8800", Text(8800, 4)},
      {"text 8801", Text(8801, 4)},
      {"repeats of 40 bytes", ExactRepeats(40, 50000, 9)},
      {"a period of 36 across the 32 KiB mark, text on both sides",
       Concat({Text(32760, 10), Repeat("0123456789abcdefghijklmnopqrstuvwxyz", 7200), Text(40000, 11)})},
      {"mixed 1.3 MB: text, random, runs, periods",
       Concat({Text(500000, 5), Random(200000, 6), Bytes(150000, 0xFF), Repeat("xyz", 100000),
               Text(300000, 8), Repeat("0", 70000), Random(5000, 7, 4)})},
  };
}

Decoded ExpectSound(const Bytes& stream, const Bytes& data, const std::string& what) {
  EXPECT_GE(stream.size(), 2u) << what;
  if (!stream.empty()) {
    EXPECT_LE(stream[0], qrx::MaxExtraLength) << what;
  }
  Decoded d = ReferenceDecode(stream, data.size());
  EXPECT_EQ(d.fault, "") << what;
  EXPECT_EQ(d.consumed, stream.size()) << what << ": the stream has bytes the decoder never reads";
  EXPECT_TRUE(d.bytes == data) << what << ": decodes into other bytes";
  return d;
}

// The test's decoder on the format's worked streams, faults included.
TEST(ReferenceDecoder, FollowsTheFormat) {
  struct {
    Bytes stream;
    size_t total;
    std::string bytes;
    bool fault;
  } cases[] = {
      {{0x14, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x00, 0x03}, 10, "abcdefgdef", false},
      {{0x14, 0x80, 0x00, 0x03}, 3, "000", false},            // the '0's above the first byte
      {{0x14, 0x80, 0x00, 0x04}, 3, "", true},                // one position too far up
      {{0x14, 0x40, 'a', 0x00, 0x00}, 4, "aa00", true},       // reads below the newest byte
      {{0x00, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 9, "abcdefgh", true},  // too short
  };
  for (const auto& c : cases) {
    Decoded d = ReferenceDecode(c.stream, c.total);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()).substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(!d.fault.empty(), c.fault) << d.fault;
  }
}

TEST(Encoder, EveryLevelRoundTrips) {
  for (const Case& c : RoundTripCases()) {
    size_t sizes[3];
    int i = 0;
    for (Level level : Levels) {
      std::string what = c.what + " at " + Name(level);
      Bytes stream = qrx::EncodeStream(c.data, level);
      Decoded d = ExpectSound(stream, c.data, what);
      if (c.data.size() > 1000000) {
        EXPECT_GT(d.compactions, 200) << what;
      }
      sizes[i++] = stream.size();
    }
    EXPECT_LE(sizes[2], sizes[0]) << c.what << ": best larger than fast";
    EXPECT_LE(sizes[2], sizes[1]) << c.what << ": best larger than normal";
  }
}

// The extremes of ExtraLength: 0 (long code 18 bytes) and 132 (groups of
// eight matches of 150 bytes, the most a group may produce).
TEST(Encoder, ExtremeExtraLengthsRoundTrip) {
  const Case cases[] = {
      {"run", Bytes(200000, 'z')},
      {"repeats of 150", ExactRepeats(150, 60000, 11)},
      {"repeats of 18", ExactRepeats(18, 60000, 12)},
      {"text", Text(60000, 13)},
  };
  for (int extraLength : {0, 1, 132}) {
    for (const Case& c : cases) {
      for (Level level : Levels) {
        std::string what = c.what + " at " + Name(level) + " with ExtraLength " + std::to_string(extraLength);
        Bytes stream = qrx::EncodeStream(c.data, level, extraLength);
        EXPECT_EQ(stream[0], extraLength) << what;
        ExpectSound(stream, c.data, what);
      }
    }
  }
}

TEST(Encoder, RejectsExtraLengthsOutsideTheWindowBounds) {
  Bytes data = Of("abc");
  EXPECT_THROW(qrx::EncodeStream(data, Level::Fast, 133), std::invalid_argument);
  EXPECT_THROW(qrx::EncodeStream(data, Level::Best, -1), std::invalid_argument);
}

// ---- Optimality ----------------------------------------------------------------

// The fewest bits of any parse into literals (9 bits) and matches (17 bits)
// of 3..17 or exactly ExtraLength + 18 bytes, where a match at distance d
// (1..4096) copies at most d bytes of "0000" followed by the data, found by
// trying every distance at every position.
uint64_t FewestBits(const Bytes& data, int extraLength) {
  const int32_t longLength = extraLength + 18;
  Bytes v = Concat({Of("0000"), data});
  const int64_t n = int64_t(data.size());
  std::vector<uint64_t> bits(size_t(n) + 1, UINT64_MAX);
  bits[0] = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t p = i + 4;
    int32_t longest = 0;
    const int32_t top = int32_t(std::min<int64_t>(longLength, n - i));
    for (int64_t d = std::min<int64_t>(4096, p); d >= 1 && longest < top; --d) {
      int64_t most = std::min<int64_t>(d, top);
      int64_t k = 0;
      while (k < most && v[size_t(p - d + k)] == v[size_t(p + k)]) ++k;
      longest = std::max(longest, int32_t(k));
    }
    auto relax = [&](int64_t to, uint64_t b) { bits[size_t(to)] = std::min(bits[size_t(to)], b); };
    relax(i + 1, bits[size_t(i)] + 9);
    for (int32_t len = 3; len <= std::min(longest, 17); ++len) relax(i + len, bits[size_t(i)] + 17);
    if (longest >= longLength) relax(i + longLength, bits[size_t(i)] + 17);
  }
  return bits[size_t(n)];
}

TEST(Encoder, BestIsTheSmallestParse) {
  const Case cases[] = {
      {"text past the first compaction", Text(12000, 22)},
      {"'0's and text from the start", Concat({Repeat("0", 40), Text(2000, 23), Repeat("0", 300)})},
      {"runs of all lengths", [] {
         Bytes b;
         for (int len = 1; len < 160; len += 3) b.insert(b.end(), size_t(len), uint8_t('a' + len % 5));
         return b;
       }()},
      {"abab", Repeat("ab", 3000)},
      {"four letters", Random(8000, 24, 4)},
      {"repeats of 37", ExactRepeats(37, 9000, 25)},
      {"random", Random(3000, 26)},
  };
  for (const Case& c : cases) {
    for (int extraLength : {0, 20, 132}) {
      Bytes stream = qrx::EncodeStream(c.data, Level::Best, extraLength);
      ExpectSound(stream, c.data, c.what);
      uint64_t bits = FewestBits(c.data, extraLength);
      EXPECT_EQ(stream.size(), 1 + (bits + 7) / 8) << c.what << " with ExtraLength " << extraLength;
    }
  }
}

// Normal parses over a light matcher, block by block, fast in one greedy
// pass with a look one position ahead: on text with repeats at all
// distances (many blocks of it) both stay close to the optimum, normal
// closer than fast. This small-vocabulary text is much harder for fast
// than real text: every four bytes recur dozens of times within reach, so
// its 16 candidates often miss the longest match, and it comes to 9.6 %
// above best here (3.0 % on the text corpus of the benchmark, 1.2 % on the
// mixed one, which is where its contract is checked). Normal is 2.2 %
// above best. The bounds sit a few tenths of a percent above what each
// reaches, so that a block parse that goes wrong once its costs pass 2^16
// bits (they are kept modulo 2^16) shows, even where it costs only half a
// percent, and fast cannot lose matches unnoticed.
TEST(Encoder, FastAndNormalStayCloseToBest) {
  const struct {
    Case c;
    double normal, fast;  // most above best
  } cases[] = {
      {{"text", Text(400000, 71)}, 1.025, 1.099},
      {{"text, noise and repeats of 50", Concat({Text(150000, 72), Random(20000, 73), ExactRepeats(50, 150000, 74)})},
       1.013, 1.048},
  };
  for (const auto& [c, normalBound, fastBound] : cases) {
    const int extraLength = qrx::ChooseExtraLength(c.data);
    const double best = double(qrx::EncodeStream(c.data, Level::Best, extraLength).size());
    const double normal = double(qrx::EncodeStream(c.data, Level::Normal, extraLength).size());
    const double fast = double(qrx::EncodeStream(c.data, Level::Fast, extraLength).size());
    EXPECT_LE(normal, best * normalBound) << c.what;
    EXPECT_LE(fast, best * fastBound) << c.what;
    EXPECT_LE(normal, fast) << c.what;
  }
}

// Fast searches only where an item may start, through a few candidates:
// what it must still find, and what it must never take. Each case bounds
// the stream's size: the repeats in reach must show in it, and a repeat
// out of reach (4097 back) must not be matched at all (the decoder would
// see it as a fault).
TEST(Encoder, FastTakesTheRepeatsInReach) {
  const Bytes r4096 = Random(4096, 101), r4097 = Random(4097, 102);
  const Bytes text = Text(3000, 103);
  const struct {
    Case c;
    int extraLength;
    size_t most;  // stream bytes at most
  } cases[] = {
      // The second copy lies exactly 4096 back: 241 matches.
      {{"4096 random bytes twice", Concat({r4096, r4096})}, 20, 4608 + 8 + 600},
      // 4097 back is out of reach: all literals, as stored.
      {{"4097 random bytes twice", Concat({r4097, r4097})}, 20, 1 + (2 * 4097 * 9 + 7) / 8},
      // A run matches at a multiple of distance 1: long matches of 150.
      {{"run of 100000 zero bytes", Bytes(100000, 0)}, 132, 1600},
      {{"run of 100000 zero bytes, long length 18", Bytes(100000, 0)}, 0, 100000 / 18 * 17 / 8 + 100},
      // '0's from the start: the four '0's before the content, then the run.
      {{"'0's from the start", Repeat("0", 20000)}, 20, 20000 / 38 * 17 / 8 + 100},
      // Text, then itself again 3000 back: the copy costs a match per 17 bytes.
      {{"text then the same text", Concat({text, text})}, 20,
       qrx::EncodeStream(text, Level::Fast, 20).size() + (3000 / 17 + 1) * 17 / 8 + 1},
      // A copy across the first piece boundary, from the piece before.
      {{"a repeat across the piece boundary", Concat({Random((1u << 18) - 2000, 104), r4096, r4096})}, 20,
       ((1u << 18) - 2000 + 4096) * 9 / 8 + 700},
  };
  for (const auto& [c, extraLength, most] : cases) {
    Bytes stream = qrx::EncodeStream(c.data, Level::Fast, extraLength);
    ExpectSound(stream, c.data, c.what);
    EXPECT_LE(stream.size(), most) << c.what;
  }
  // The content ends in the middle of a repeat: the last match stops at
  // the last byte, whatever is left of the repeat.
  for (size_t cut : {1, 2, 3, 4, 17, 18, 37, 38, 39}) {
    Bytes data = Concat({r4096, Bytes(r4096.begin(), r4096.begin() + std::ptrdiff_t(cut))});
    ExpectSound(qrx::EncodeStream(data, Level::Fast, 20), data, "cut after " + std::to_string(cut));
  }
}

// Long enough for the parse to be settled piecewise while it runs: where
// the paths meet, and inside long runs and periods, where paths of equal
// cost stay apart. Runs and periods keep the exhaustive search short.
TEST(Encoder, BestStaysSmallestWhenSettledPiecewise) {
  Bytes data = Concat({Text(6000, 51), Bytes(70000, 0), Text(3000, 52), Periodic(97, 50000, 53),
                       Repeat("0", 40000), Text(2000, 54), Bytes(30000, 'q'), Periodic(1000, 20000, 55)});
  for (int extraLength : {0, 132}) {
    Bytes stream = qrx::EncodeStream(data, Level::Best, extraLength);
    ExpectSound(stream, data, "settled piecewise");
    EXPECT_EQ(stream.size(), 1 + (FewestBits(data, extraLength) + 7) / 8) << "ExtraLength " << extraLength;
  }
}

// The content is worked on in pieces of 256 Ki positions, each with a
// matcher of its own: text around the first piece boundary still gets the
// smallest parse (its matches reach back into the piece before), and every
// level's stream decodes to the content.
TEST(Encoder, BestStaysSmallestAcrossPieces) {
  Bytes data = Concat({Periodic(1000, 255000, 56), Text(14000, 57), Periodic(97, 20000, 58)});
  ASSERT_GT(data.size(), size_t(1) << 18);
  Bytes stream = qrx::EncodeStream(data, Level::Best, 17);
  ExpectSound(stream, data, "across pieces");
  EXPECT_EQ(stream.size(), 1 + (FewestBits(data, 17) + 7) / 8);
  for (Level level : {Level::Fast, Level::Normal}) ExpectSound(qrx::EncodeStream(data, level, 17), data, Name(level));
}

// A piece's items go into flag groups whole groups at a time where they
// can, item by item around that: a piece of text or of literals only, then
// a last piece of a handful of items that joins the group left open.
TEST(Encoder, PiecesContinueTheOpenFlagGroup) {
  for (size_t tail : {1, 2, 5, 9, 17, 300}) {
    for (const Bytes& first : {Text(1u << 18, 81), Random(1u << 18, 82)}) {
      Bytes data = Concat({first, Random(tail, 83)});
      for (Level level : Levels) ExpectSound(qrx::EncodeStream(data, level, 0), data, std::to_string(tail));
    }
  }
}

// ---- ExtraLength -------------------------------------------------------------

TEST(Encoder, ExtraLengthFitsTheRepeats) {
  // Repeats of exactly 60 bytes: one long match each when the long length is 60.
  EXPECT_EQ(qrx::ChooseExtraLength(ExactRepeats(60, 200000, 31)), 42);
  // Repeats of 100 bytes: one long match of 100 each.
  EXPECT_EQ(qrx::ChooseExtraLength(ExactRepeats(100, 200000, 32)), 82);
  // Long runs: the longest pieces.
  EXPECT_EQ(qrx::ChooseExtraLength(Bytes(300000, 0)), qrx::MaxExtraLength);
  // Content over 4 MiB is judged from samples.
  EXPECT_EQ(qrx::ChooseExtraLength(ExactRepeats(60, 5u << 20, 34)), 42);
  // The stream carries the choice, and it beats an arbitrary one at best.
  Bytes data = ExactRepeats(60, 100000, 33);
  Bytes chosen = qrx::EncodeStream(data, Level::Best);
  EXPECT_EQ(chosen[0], 42);
  EXPECT_LT(chosen.size(), qrx::EncodeStream(data, Level::Best, 20).size());
}

// ---- Streaming -------------------------------------------------------------

// Content handed out only through positional reads, as files are: checks
// that every read lies inside the content and, when `inOrder`, that the
// reads go front to back without gaps or repeats (what a reader that
// computes CRC-32s on the way relies on).
class CheckedSource final : public qrx::Source {
 public:
  CheckedSource(const Bytes& data, bool inOrder) : data_(data), inOrder_(inOrder) {}
  uint64_t Size() const override { return data_.size(); }
  void Read(uint64_t offset, uint8_t* out, size_t n) override {
    ASSERT_LE(offset + n, data_.size());
    ASSERT_GT(n, 0u) << "an empty read";
    if (inOrder_) {
      ASSERT_EQ(offset, next_) << "read out of order";
    }
    std::copy_n(data_.begin() + std::ptrdiff_t(offset), n, out);
    next_ = offset + n;
    largest_ = std::max(largest_, n);
    total_ += n;
  }
  uint64_t next_ = 0;
  size_t largest_ = 0;
  uint64_t total_ = 0;

 private:
  const Bytes& data_;
  const bool inOrder_;
};

// The encoder over a Source, into a sink, with several threads, gives the
// very stream of the in-memory call (one thread), in pieces while it runs;
// it reads the content once, in order, in bounded reads; the ExtraLength
// from samples (scanned by several threads) and from a whole scan is the
// same through a Source. Fast and Normal sample content over 1 MiB, a
// sixty-fourth and at least 1 MiB of it (here 4 samples of 256 KiB and the
// 4 KiB before each but the first); Best content over 4 MiB, 16 samples
// here.
TEST(Encoder, StreamsExactlyTheInMemoryStream) {
  const Case cases[] = {
      {"empty", {}},
      {"text", Text(100000, 61)},
      {"run of 300000", Bytes(300000, 0)},
      {"4.5 MiB: repeats of 60, text and noise",
       Concat({ExactRepeats(60, 2u << 20, 62), Text(2u << 20, 63), Random(300000, 64)})},
  };
  for (const Case& c : cases) {
    for (Level level : Levels) {
      std::string what = c.what + " at " + Name(level);
      CheckedSource sampled(c.data, false);
      const int extraLength = qrx::ChooseExtraLength(sampled, 3, level);
      EXPECT_EQ(extraLength, qrx::ChooseExtraLength(c.data, level)) << what;
      if (c.data.size() > (4u << 20)) {
        EXPECT_LE(sampled.largest_, size_t(1) << 20) << what;
        const uint64_t samples = level == Level::Best ? 16 : 4;
        EXPECT_EQ(sampled.total_, samples * ((256u << 10) + 4096) - 4096) << what;  // none before the first
      } else {
        EXPECT_EQ(sampled.total_, c.data.size()) << what;
      }
      CheckedSource source(c.data, true);
      Bytes streamed;
      size_t pieces = 0, largest = 0;
      uint64_t size = qrx::EncodeStream(source, level, extraLength, [&](std::span<const uint8_t> piece) {
        streamed.insert(streamed.end(), piece.begin(), piece.end());
        ++pieces;
        largest = std::max(largest, piece.size());
      }, 3);
      EXPECT_EQ(source.next_, c.data.size()) << what << ": not read to the end";
      EXPECT_LE(source.largest_, size_t(2) << 20) << what;
      EXPECT_EQ(size, streamed.size()) << what;
      EXPECT_TRUE(streamed == qrx::EncodeStream(c.data, level)) << what;
      EXPECT_LE(largest, size_t(1) << 17) << what << ": the stream is held back";
      if (c.data.size() > (4u << 20)) {
        EXPECT_GT(pieces, 10u) << what;
      }
    }
  }
}

// A Source that fails on a later read, or a sink that fails, while the
// threads work on the pieces read so far: the error comes out of the call
// at every level, and the threads are stopped first (nothing of them runs
// on, which the sanitizer build would see).
TEST(Encoder, AFailureStopsTheThreads) {
  class FailingSource final : public qrx::Source {
   public:
    FailingSource(const Bytes& data, int failAt) : data_(data), failAt_(failAt) {}
    uint64_t Size() const override { return data_.size(); }
    void Read(uint64_t offset, uint8_t* out, size_t n) override {
      if (reads_++ == failAt_) throw std::runtime_error("read failed");
      std::copy_n(data_.begin() + std::ptrdiff_t(offset), n, out);
    }

   private:
    const Bytes& data_;
    const int failAt_;
    int reads_ = 0;
  };
  const Bytes data = Concat({Text(1u << 20, 91), Random(1u << 20, 92)});  // eight pieces
  for (Level level : Levels) {
    SCOPED_TRACE(Name(level));
    for (int failAt : {0, 3, 7}) {
      FailingSource source(data, failAt);
      EXPECT_THROW(qrx::EncodeStream(source, level, 17, [](std::span<const uint8_t>) {}, 4), std::runtime_error);
    }
    qrx::SpanSource source(data);
    size_t taken = 0;
    auto sink = [&taken](std::span<const uint8_t> piece) {
      taken += piece.size();
      if (taken > 100000) throw std::runtime_error("write failed");
    };
    EXPECT_THROW(qrx::EncodeStream(source, level, 17, sink, 4), std::runtime_error);
  }
}

// ---- The stub's own decoder ------------------------------------------------

TEST(Encoder, StubExtractsEveryLevelsArchive) {
  Bytes text = Text(30000, 41);
  std::vector<qrx::FileContent> files = {
      {"empty first", {}},
      {"text.txt", text},
      {"x", Of("x")},
      {"zeros", Bytes(20000, 0)},
      {"empty", {}},
      {"again.txt", text},  // one long match after another across the entry boundary
      {"random", Random(7000, 42)},
      {"0s", Repeat("0", 3000)},
  };
  for (Level level : Levels) {
    SCOPED_TRACE(Name(level));
    MemoryPlatform::Reset();
    Bytes stream = qrx::EncodeStream(qrx::Concatenate(files), level);
    Bytes container = qrx::BuildContainer(qrx::EntriesFor(files), stream[0], std::span(stream).subspan(1));
    Mem().InstallArchive(std::string(container.begin(), container.end()));
    Mem().TypeKeys("\r");
    RunResult r = RunStub();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(Mem().ScreenText().find("All files OK !"), std::string::npos) << Mem().ScreenText();
    for (const auto& f : files) EXPECT_EQ(Mem().Bytes(f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
}

}  // namespace
}  // namespace qrxtest
