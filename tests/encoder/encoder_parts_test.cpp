// Parts of the encoder held to their own promises, where the streams alone
// would not show a fault: the block parser's portable prefix minima give
// the very results of the SSE2 ones (a build without SSE2 makes the same
// streams), Best's matcher finds the longest match at every position
// (the streams' sizes show only the matches a parse takes), the optimal
// parse takes a piece's paths worked out ahead only where they give its
// own parse, the item writer makes one stream whichever way its items
// come, and the thread pool takes results strictly in order and stops its
// threads on every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "encode/encoder.h"
#include "encode/item_rules.h"
#include "encode/items.h"
#include "encode/optimal_parser.h"
#include "encode/pieces.h"
#include "encode/prefix_minima.h"
#include "encode/thread_pool.h"
#include "encode/tree_matcher.h"
#include "encode/window.h"

namespace qrxtest {
namespace {

using qrx::encode::MinLength;
using qrx::encode::ShortMax;
using Bytes = std::vector<uint8_t>;

// ---- Prefix minima ---------------------------------------------------------

// A run of the minima: made with `fill`, then given `pushes` one by one,
// each after a Rebase by `rebases[i]` where that is not 0.
struct MinimaCase {
  const char* name;
  int16_t fill;
  std::vector<int16_t> pushes;
  std::vector<int16_t> rebases;  // empty: none
};

std::vector<MinimaCase> MinimaCases() {
  std::vector<MinimaCase> cases;
  cases.push_back({"fresh minima", 0x4000, {}, {}});
  // One value far below the rest, seen by every top as it moves up the
  // lanes, then by none once it has moved past length 17.
  {
    MinimaCase c{"one low value at every place", 1000, {10}, {}};
    for (int i = 0; i < 20; ++i) c.pushes.push_back(int16_t(1000 - i));
    cases.push_back(c);
  }
  // Values rising and falling: the least of a window is not at its ends.
  {
    MinimaCase c{"a sawtooth", 0, {}, {}};
    for (int i = 0; i < 80; ++i) c.pushes.push_back(int16_t((i * 7) % 23 - 11));
    cases.push_back(c);
  }
  cases.push_back({"values at the 16-bit edges", 0x7FFF,
                   {-0x8000, 0x7FFF, -0x7FFF, 0x7FFE, 0, -1, 1, 0x7FFF, 0x7FFF, -0x8000, 5}, {}});
  cases.push_back({"all equal", 77, std::vector<int16_t>(40, 77), {}});
  // The parser's own walk: costs that grow by a literal or a match a
  // position, relative to a base moved up to the newest cost every 64.
  {
    MinimaCase c{"a parse's costs, rebased", 0x4000, {}, {}};
    std::mt19937 rng(5);
    int32_t cost = 0, base = 0;
    for (int i = 0; i < 3000; ++i) {
      cost += (rng() % 3 == 0) ? 17 : 9;
      c.rebases.push_back(i % 64 == 0 ? int16_t(cost - base) : int16_t(0));
      if (i % 64 == 0) base = cost;
      c.pushes.push_back(int16_t(cost - base - int32_t(rng() % 40)));
    }
    cases.push_back(c);
  }
  // Any values within a few thousand, rebased now and then by up to a
  // thousand either way (fifteen rebases at most while a value is held keep
  // it inside 16 bits).
  {
    MinimaCase c{"random values, random rebases", 0, {}, {}};
    std::mt19937 rng(6);
    for (int i = 0; i < 3000; ++i) {
      c.pushes.push_back(int16_t(int32_t(rng() % 8000) - 4000));
      c.rebases.push_back(rng() % 5 == 0 ? int16_t(int32_t(rng() % 2001) - 1000) : int16_t(0));
    }
    cases.push_back(c);
  }
  return cases;
}

// At every step of every case and for every top, the portable form gives
// the least of the values the lengths 3..top reach, as held after the
// rebases since each went in; where SSE2 is there, its form gives the same.
TEST(PrefixMinima, PortableAndSse2FormsGiveTheLeastOfEveryWindow) {
  for (const MinimaCase& c : MinimaCases()) {
    SCOPED_TRACE(c.name);
    qrx::encode::PlainPrefixMinima plain(c.fill);
#if defined(QRX_ENCODE_SSE2)
    qrx::encode::SsePrefixMinima sse(c.fill);
#endif
    std::vector<int32_t> held(ShortMax, c.fill);  // newest first, as the minima hold them now
    for (size_t pushed = 0;; ++pushed) {
      for (int32_t top = MinLength; top <= ShortMax; ++top) {
        const int32_t want = *std::min_element(held.begin(), held.begin() + (top - MinLength + 1));
        ASSERT_EQ(plain.Least(top), want) << "step " << pushed << " top " << top;
#if defined(QRX_ENCODE_SSE2)
        ASSERT_EQ(sse.Least(top), want) << "step " << pushed << " top " << top;
#endif
      }
      if (pushed == c.pushes.size()) break;
      if (!c.rebases.empty() && c.rebases[pushed] != 0) {
        for (int32_t& h : held) h -= c.rebases[pushed];
        plain.Rebase(c.rebases[pushed]);
#if defined(QRX_ENCODE_SSE2)
        sse.Rebase(c.rebases[pushed]);
#endif
      }
      held.insert(held.begin(), c.pushes[pushed]);
      held.pop_back();
      plain.Push(c.pushes[pushed]);
#if defined(QRX_ENCODE_SSE2)
      sse.Push(c.pushes[pushed]);
#endif
    }
  }
}

// The form the block parser uses is the SSE2 one where there is SSE2.
TEST(PrefixMinima, TheParserUsesSse2WhereThereIsSse2) {
#if defined(QRX_ENCODE_SSE2)
  EXPECT_TRUE((std::is_same_v<qrx::encode::PrefixMinima, qrx::encode::SsePrefixMinima>));
#else
  EXPECT_TRUE((std::is_same_v<qrx::encode::PrefixMinima, qrx::encode::PlainPrefixMinima>));
#endif
}

// ---- Best's matcher --------------------------------------------------------

// The longest match at index p of a piece's buffer as LongestMatches
// promises it, found by trying every distance.
int32_t Longest(const uint8_t* v, int32_t p, int32_t end, int32_t cap) {
  const int32_t limit = std::min(cap, end - p);
  int32_t best = 0;
  for (int32_t d = 1; d <= std::min(qrx::encode::Reach, p) && best < limit; ++d) {
    const int32_t most = std::min(limit, d);
    int32_t k = 0;
    while (k < most && v[p - d + k] == v[p + k]) ++k;
    best = std::max(best, k);
  }
  return best >= MinLength ? best : 0;
}

// The matcher walks each tree once and looks behind a node only where
// that node's distance cuts its match short: runs, short periods and
// nodes equal over the whole cap are where a longer match hides, the
// content's end (fewer than cap bytes left) and the distance of exactly
// Reach are taken apart from the trees (and no position before the
// buffer is looked at, even where all of it is shorter than the cap).
// Each case holds its length at every position of its buffer against
// trying every distance, and its distance against the bytes, at the
// shortest and the longest cap.
TEST(TreeMatcher, EveryPositionGetsItsLongestMatch) {
  std::mt19937 rng(11);
  auto random = [&](size_t n, int letters) {
    Bytes out(n);
    for (auto& b : out) b = uint8_t('a' + rng() % uint32_t(letters));
    return out;
  };
  auto join = [](std::initializer_list<Bytes> stretches) {
    Bytes out;
    for (const Bytes& stretch : stretches) out.insert(out.end(), stretch.begin(), stretch.end());
    return out;
  };
  Bytes runs, periods, lines;
  for (int32_t n = 1; runs.size() < 9000; n += 7) {  // runs of every length between noise
    runs.insert(runs.end(), size_t(n), uint8_t('0' + n % 3));
    Bytes noise = random(size_t(n % 11), 26);
    runs.insert(runs.end(), noise.begin(), noise.end());
  }
  for (int32_t period = 2; periods.size() < 9000; period = period % 41 + 2) {  // stretches of short periods
    Bytes unit = random(size_t(period), 4);
    for (int32_t k = 0; k < 100 + 13 * period; ++k) periods.push_back(unit[size_t(k % period)]);
    Bytes noise = random(size_t(period % 5), 26);
    periods.insert(periods.end(), noise.begin(), noise.end());
  }
  while (lines.size() < 9000) {  // indented lines: runs of blanks, repeated words
    lines.insert(lines.end(), size_t(rng() % 40), uint8_t(' '));
    for (const char* word : {"match ", "matches ", "window "}) lines.insert(lines.end(), word, word + rng() % 8);
    lines.push_back('\n');
  }
  const Bytes block = random(3000, 26);
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"runs", runs},
      {"short periods", periods},
      {"indented lines", lines},
      {"two letters", random(9000, 2)},
      {"a block again exactly Reach later", join({block, random(4096 - 3000, 26), block, random(10, 26)})},
      {"a block again one past Reach", join({block, random(4097 - 3000, 26), block, random(10, 26)})},
      {"the end inside a run", join({lines, Bytes(300, 'x')})},
      {"the end inside a period", join({Bytes(5000, 'x'), random(200, 26), periods})},
      {"content shorter than the cap", join({random(40, 3), Bytes(20, '0'), random(40, 3)})},
  };
  for (const auto& c : cases) {
    for (int extraLength : {0, qrx::MaxExtraLength}) {
      SCOPED_TRACE(std::string(c.what) + ", ExtraLength " + std::to_string(extraLength));
      const int32_t cap = qrx::encode::LongLength(extraLength);
      qrx::SpanSource source(c.data);
      qrx::encode::PieceReader reader(source);
      qrx::encode::Piece piece;
      ASSERT_TRUE(reader.Next(piece));
      const std::vector<uint32_t> found = qrx::encode::LongestMatches(piece, cap, piece.first);
      ASSERT_EQ(found.size(), size_t(piece.first + piece.count));
      const uint8_t* v = piece.bytes.get();
      int wrong = 0;
      for (int32_t p = 0; p < piece.first + piece.count && wrong < 5; ++p) {
        const int32_t length = int32_t(found[size_t(p)] >> 16), distance = int32_t(found[size_t(p)] & 0xFFFF);
        const int32_t expected = Longest(v, p, piece.end, cap);
        const bool sound = length == 0 || (distance >= length && distance <= std::min(qrx::encode::Reach, p) &&
                                            std::equal(v + p - distance, v + p - distance + length, v + p));
        if (length != expected || !sound) {
          ++wrong;
          ADD_FAILURE() << "at " << p << ": " << length << " at " << distance << ", longest " << expected;
        }
      }
    }
  }
}

// ---- Item writer -------------------------------------------------------------

// Random items, literals and matches of every length code (the long length
// too), written one by one; then the same items again in runs that go by
// turns through PutPath, a list and one by one, the runs' lengths such
// that groups are left open at every count and the stream is cut into
// chunks inside PutPath. Both streams must be the same. A path's nodes
// inside a match and a literal's distance hold noise, which must not show.
TEST(ItemWriter, PathsListsAndSingleItemsMakeTheSameStream) {
  using namespace qrx::encode;
  for (int extraLength : {0, 200}) {
    SCOPED_TRACE("ExtraLength " + std::to_string(extraLength));
    const int32_t longLength = LongLength(extraLength);
    std::mt19937 rng(11);
    struct Item {
      int32_t length;  // 1: a literal
      int32_t distance;
      uint8_t byte;
    };
    std::vector<Item> items(300000);
    for (Item& item : items) {
      const uint32_t kind = rng() % 20;
      item.length = kind < 8 ? 1 : kind < 19 ? MinLength + int32_t(rng() % (ShortMax - MinLength + 1)) : longLength;
      item.distance = item.length + int32_t(rng() % uint32_t(Reach - item.length + 1));
      item.byte = uint8_t(rng());
    }
    auto write = [&](bool mixed) {
      Bytes stream;
      const qrx::StreamSink sink = [&](std::span<const uint8_t> out) { stream.insert(stream.end(), out.begin(), out.end()); };
      ItemWriter writer(sink, extraLength);
      for (size_t i = 0, turn = 0; i < items.size(); ++turn) {
        const size_t run = std::min(items.size() - i, mixed ? size_t(1 + rng() % 40000) : items.size());
        const size_t way = mixed ? turn % 3 : 2;
        if (way == 0) {
          Bytes bytes, path;
          std::vector<uint16_t> distances;
          for (size_t k = i; k < i + run; ++k) {
            path.push_back(uint8_t(items[k].length));
            bytes.push_back(items[k].byte);
            distances.push_back(items[k].length == 1 ? uint16_t(rng()) : uint16_t(items[k].distance));
            for (int32_t inside = 1; inside < items[k].length; ++inside) {
              bytes.push_back(uint8_t(rng()));
              distances.push_back(uint16_t(rng()));
            }
          }
          std::reverse(path.begin(), path.end());  // the last edge first
          writer.PutPath(path.data(), path.size(), bytes.data(), distances.data());
        } else if (way == 1) {
          ItemList list(extraLength);
          for (size_t k = i; k < i + run; ++k)
            items[k].length == 1 ? list.Literal(items[k].byte) : list.Match(items[k].distance, items[k].length);
          writer.Put(list);
        } else {
          for (size_t k = i; k < i + run; ++k)
            items[k].length == 1 ? writer.Literal(items[k].byte) : writer.Match(items[k].distance, items[k].length);
        }
        i += run;
      }
      writer.Finish();
      return stream;
    };
    const Bytes reference = write(false);
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(write(true) == reference) << "round " << round;
  }
}

// ---- Optimal parse of pieces worked out ahead ------------------------------

// Content of three pieces and a bit, byte k made by at(k, rng).
Bytes Content(const std::function<uint8_t(size_t, std::mt19937&)>& at) {
  std::mt19937 rng(7);
  Bytes out(3 * size_t(qrx::encode::PieceSize) + 5000);
  for (size_t k = 0; k < out.size(); ++k) out[k] = at(k, rng);
  return out;
}

// Words with a few misspellings: text whose paths meet within a few bytes.
uint8_t Words(size_t, std::mt19937& rng) {
  static const std::string text = "the window fills downward and every match copies its bytes; ";
  static size_t next = 0;
  if (rng() % 97 == 0) return uint8_t('a' + rng() % 26);
  return uint8_t(text[next++ % text.size()]);
}

// The stream of a parse of `data` fed piece by piece: through Nodes, or
// through Piece with the paths worked out ahead (`forge` may change those
// first); counts the pieces Piece took over.
Bytes Parse(const Bytes& data, int extraLength, bool ahead, int* joined,
            const std::function<void(int64_t, qrx::encode::ParsedAhead&)>& forge = nullptr) {
  using namespace qrx::encode;
  Bytes stream;
  const qrx::StreamSink sink = [&](std::span<const uint8_t> out) {
    stream.insert(stream.end(), out.begin(), out.end());
  };
  ItemWriter writer(sink, extraLength);
  OptimalParser parser(extraLength, writer);
  qrx::SpanSource source(data);
  PieceReader reader(source);
  Piece piece;
  while (reader.Next(piece)) {
    const int32_t lead = ahead ? std::min(piece.first - Prefix, ParsedAhead::Lead) : 0;
    ParsedAhead parsed =
        ParseAhead(LongestMatches(piece, LongLength(extraLength), lead), lead, piece.count, extraLength);
    if (!ahead) {
      parser.Nodes(piece.node, parsed.found.data(), piece.bytes.get() + piece.first, piece.count);
      continue;
    }
    if (forge) forge(piece.node, parsed);
    *joined += parser.Piece(piece.node, parsed, piece.bytes.get() + piece.first, piece.count);
  }
  parser.Finish(int64_t(data.size()));
  writer.Finish();
  return stream;
}

// Each case crosses the piece boundaries where the paths meet (text,
// noise) or where paths of equal cost stay apart (a run, a short period);
// every piece goes through Piece, which must give the very stream of the
// node-by-node parse whether it takes the paths worked out ahead or not.
// Forged paths ahead, whose keys differ from the parse's by more than one
// shift, or whose choices are all wrong, must never be taken over.
TEST(OptimalParser, PiecesParsedAheadGiveTheNodeByNodeParse) {
  const struct {
    const char* name;
    Bytes data;
    bool joins;  // whether every piece is taken over
  } cases[] = {
      {"text", Content(Words), true},
      {"noise", Content([](size_t, std::mt19937& rng) { return uint8_t(rng()); }), true},
      {"one run", Content([](size_t, std::mt19937&) { return uint8_t('z'); }), false},
      {"period 7", Content([](size_t k, std::mt19937&) { return uint8_t("abcdefg"[k % 7]); }), false},
  };
  for (const auto& c : cases) {
    for (int extraLength : {0, 17}) {
      SCOPED_TRACE(std::string(c.name) + ", ExtraLength " + std::to_string(extraLength));
      int joined = 0;
      const Bytes reference = Parse(c.data, extraLength, false, &joined);
      EXPECT_TRUE(Parse(c.data, extraLength, true, &joined) == reference);
      if (c.joins) {
        EXPECT_EQ(joined, 4);
      } else {
        EXPECT_LT(joined, 4);
      }
      // Forged: one key of the piece's entry (not the first, which only
      // sets the shift) a bit off, or reached where it is not; every
      // choice a literal. The first piece starts the parse and is left
      // as it is.
      for (size_t k : {size_t(1), size_t(LongLength(extraLength) - 1)}) {
        joined = 0;
        const Bytes forged = Parse(c.data, extraLength, true, &joined, [&](int64_t node, qrx::encode::ParsedAhead& a) {
          if (node == 0) return;
          uint64_t& key = a.entry[k];
          key = key >= qrx::encode::ParsedAhead::Unreached ? a.entry[0] + (100 << 8) : key + (1 << 8);
          std::fill_n(a.choice.get(), a.found.size(), uint8_t(1));
        });
        EXPECT_EQ(joined, 1) << "entry key " << k;
        EXPECT_TRUE(forged == reference) << "entry key " << k;
      }
    }
  }
}

// ---- In order --------------------------------------------------------------

// Inputs numbered 0, 1, ...; the work of some takes longer than the
// others', so that the threads finish out of order.
struct Numbered {
  int n = -1;
};

void Delay(int n) {
  if (n % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(300 + 100 * (n % 5)));
}

// For every number of threads: every input is worked on once, off the
// calling thread when there are threads, and taken once, in the order read
// gave them; reading runs ahead of taking by no more than it promises.
TEST(InOrder, TakesEveryResultOnceInReadOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int threads : {0, 1, 2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    constexpr int Count = 300;
    int read = 0;
    std::vector<int> taken;
    std::atomic<int> worked{0}, onCaller{0};
    size_t mostAhead = 0;
    qrx::encode::InOrder<Numbered>(
        threads,
        [&](Numbered& input) {
          if (read == Count) return false;
          input.n = read++;
          mostAhead = std::max(mostAhead, size_t(read) - taken.size());
          return true;
        },
        [&](const Numbered& input) {
          ++worked;
          if (std::this_thread::get_id() == caller) ++onCaller;
          Delay(input.n);
          return std::make_unique<int>(input.n * 3);
        },
        [&](const Numbered& input, const std::unique_ptr<int>& result) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(*result, input.n * 3);
          taken.push_back(input.n);
        });
    ASSERT_EQ(taken.size(), size_t(Count));
    for (int i = 0; i < Count; ++i) ASSERT_EQ(taken[size_t(i)], i);
    EXPECT_EQ(worked.load(), Count);
    EXPECT_EQ(onCaller.load(), threads <= 1 ? Count : 0);
    EXPECT_LE(mostAhead, threads <= 1 ? size_t(1) : 2 * size_t(threads));
  }
}

// No input at all: nothing is worked on or taken, with or without threads.
TEST(InOrder, NoInputsNoCalls) {
  for (int threads : {1, 4}) {
    int calls = 0;
    qrx::encode::InOrder<Numbered>(
        threads, [](Numbered&) { return false; },
        [&](const Numbered&) {
          ++calls;
          return 0;
        },
        [&](const Numbered&, int) { ++calls; });
    EXPECT_EQ(calls, 0);
  }
}

// A failure of read, of work or of take, at several places: its exception
// comes out on the calling thread; every input before a failed work has
// been taken and none after it; and no work is running once InOrder is
// left (its threads are joined before the inputs go).
TEST(InOrder, AFailureComesOutWithTheThreadsStopped) {
  enum class Fails { Read, Work, Take };
  struct Case {
    const char* name;
    Fails fails;
    int at;
  };
  const Case cases[] = {
      {"the first work", Fails::Work, 0},   {"a later work", Fails::Work, 37},
      {"the last work", Fails::Work, 99},   {"a read", Fails::Read, 12},
      {"the first take", Fails::Take, 0},   {"a later take", Fails::Take, 50},
  };
  for (int threads : {1, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      constexpr int Count = 100;
      int read = 0;
      std::vector<int> taken;
      std::atomic<int> running{0};
      auto call = [&] {
        qrx::encode::InOrder<Numbered>(
            threads,
            [&](Numbered& input) {
              if (read == Count) return false;
              if (c.fails == Fails::Read && read == c.at) throw std::runtime_error("failed");
              input.n = read++;
              return true;
            },
            [&](const Numbered& input) {
              ++running;
              Delay(input.n);
              --running;
              if (c.fails == Fails::Work && input.n == c.at) throw std::runtime_error("failed");
              return input.n;
            },
            [&](const Numbered& input, int result) {
              EXPECT_EQ(result, input.n);
              if (c.fails == Fails::Take && input.n == c.at) throw std::runtime_error("failed");
              taken.push_back(input.n);
            });
      };
      EXPECT_THROW(call(), std::runtime_error);
      EXPECT_EQ(running.load(), 0);
      if (c.fails == Fails::Read) {
        EXPECT_LE(taken.size(), size_t(c.at));
      } else {
        EXPECT_EQ(taken.size(), size_t(c.at));  // the ones before it, in order, and no more
      }
      for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], int(i));
    }
  }
}

// ---- The ExtraLength scan's window ------------------------------------------

// Over a range that fits the buffer whole (a sample: its own size) and one
// that does not, walked as the scan walks it: at every position the bytes
// in front are the virtual sequence's ("0000", then the content), and a
// range that fits never slides.
TEST(Window, HoldsTheVirtualSequenceWhereverItIsWalked) {
  using qrx::encode::Window;
  std::mt19937 random(7);
  std::vector<uint8_t> content((size_t(5) << 20) / 2);  // 2.5 MiB: more than the buffer
  for (uint8_t& b : content) b = uint8_t(random());
  qrx::SpanSource source(content);
  auto virtualByte = [&](int64_t i) {
    return i < qrx::encode::Prefix ? qrx::encode::Fill : content[size_t(i - qrx::encode::Prefix)];
  };
  const struct {
    int64_t from, to;
    bool fits;
  } ranges[] = {{0, 100, true}, {(int64_t(1) << 20) - 4096, (int64_t(1) << 20) + (256 << 10), true},
                {0, int64_t(content.size()) + qrx::encode::Prefix, false}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.from);
    Window window(source, r.from, r.to);
    int slides = 0;
    for (int32_t p = 0; window.Base() + p < r.to; p += 1000) {
      if (window.NeedsSlide(p)) {
        p -= window.Slide(p);
        ++slides;
      }
      const int32_t ahead = std::min<int32_t>(Window::Ahead, window.End() - p);
      for (int32_t k = 0; k < ahead; k += 97)
        ASSERT_EQ(window.Bytes()[p + k], virtualByte(window.Base() + p + k)) << "at " << window.Base() + p + k;
    }
    EXPECT_EQ(slides == 0, r.fits);
  }
}

}  // namespace
}  // namespace qrxtest
