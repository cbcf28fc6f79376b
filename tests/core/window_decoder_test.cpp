// The decoder on hand-made streams: the worked examples of the format, entry
// boundaries inside groups and matches, compaction, and damaged streams that
// reach outside the window.
#include <random>

#include "core_fixture.h"
#include "decode/byte_io.h"

namespace qrxtest {
namespace {

Bytes Hex(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }

class Decoder : public CoreRun {
 protected:
  void ExpectAgreesWithPlain(const Bytes& stream, size_t total, int compactionsAtLeast, std::mt19937& cuts,
                             size_t largest = 7000);
  void ExpectAgreesWithPlain(const Bytes& stream, size_t total, int compactionsAtLeast, uint32_t seed) {
    std::mt19937 cuts(seed);
    ExpectAgreesWithPlain(stream, total, compactionsAtLeast, cuts);
  }
};

TEST_F(Decoder, WorkedStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<std::string> contents;
  } cases[] = {
      {"seven literals, then a match of 3 at offset 3",
       Hex({0x14, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x00, 0x03}), {"abcdefgdef"}},
      {"the same match split between two entries",
       Hex({0x14, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x00, 0x03}), {"abcdefgde", "f"}},
      {"a match at the very start reads the initial '0's", Hex({0x14, 0x80, 0x00, 0x03}), {"000"}},
      {"a match longer than its offset does not repeat its own output",
       Hex({0x14, 0x40, 'a', 0x00, 0x00}), {"aa00"}},
      {"empty entries first, between and last",
       Hex({0x14, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x00, 0x03}), {"", "", "abc", "", "defg", "", "def", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPlatform::Reset();
    std::vector<NamedContent> files;
    for (size_t i = 0; i < c.contents.size(); ++i) files.push_back({"f" + std::to_string(i), c.contents[i]});
    RunResult r = Extract(ContainerOf(files, c.stream));
    EXPECT_EQ(r.ExitCode, 0) << Mem().ScreenText();
    for (const auto& f : files) EXPECT_EQ(Mem().Bytes(f.name), f.content) << f.name;
  }
}

// Length code 15 is ExtraLength + 18 bytes: with 20, a match F0 27 after 40
// literals copies 38 bytes starting with the first literal; with 255 it
// copies 273, and all of them enter the window.
TEST_F(Decoder, LongestLengthCodeUsesTheParameter) {
  for (int parameter : {20, 255}) {
    MemoryPlatform::Reset();
    const int count = parameter + 18;
    const int literals = parameter == 20 ? 40 : 280;
    std::string text;
    for (int i = 0; i < literals; ++i) text += char('A' + i % 23 + (i / 23) % 3);
    Bytes stream{uint8_t(parameter)};
    for (int i = 0; i < literals; i += 8) {
      stream.push_back(0);
      stream.insert(stream.end(), text.begin() + i, text.begin() + i + 8);
    }
    // The match, then a second copy that can only be right if the window
    // holds all of the first one in production order.
    const int offset = literals - 1;
    stream.push_back(0xC0);
    stream.push_back(uint8_t(0xF0 | offset >> 8));
    stream.push_back(uint8_t(offset));
    stream.push_back(uint8_t(0xF0 | (count - 1) >> 8));
    stream.push_back(uint8_t(count - 1));
    std::string copy = text.substr(0, size_t(count));
    RunResult r = Extract(ContainerOf({{"long", text + copy + copy}}, stream));
    EXPECT_EQ(r.ExitCode, 0) << parameter << "\n" << Mem().ScreenText();
    EXPECT_EQ(Mem().Bytes("long"), text + copy + copy) << parameter;
  }
}

// A stream of `groups` flag groups of eight literals, plus `extra` groups of
// seven literals and one 4-byte match: 8 * groups + 11 * extra bytes.
Bytes TunedStream(int groups, int extra, std::string* content) {
  Bytes s{20};
  std::mt19937 rng(3);
  auto literal = [&] {
    uint8_t b = uint8_t('a' + rng() % 26);
    s.push_back(b);
    content->push_back(char(b));
  };
  for (int g = 0; g < groups; ++g) {
    s.push_back(0);
    for (int i = 0; i < 8; ++i) literal();
  }
  for (int g = 0; g < extra; ++g) {
    s.push_back(0x01);
    for (int i = 0; i < 7; ++i) literal();
    s.push_back(0x10);  // length code 1: 4 bytes, offset 5
    s.push_back(0x05);
    std::string tail = content->substr(content->size() - 6, 4);
    *content += tail;
  }
  return s;
}

TEST_F(Decoder, CompactsOnlyAfterAGroupEndingBelow1200) {
  // 8801 bytes leave WindowPos at 1199: compaction; 8800 leave it at 1200.
  for (int produced : {8800, 8801}) {
    MemoryPlatform::Reset();
    std::string content;
    Bytes stream = produced == 8800 ? TunedStream(1100, 0, &content) : TunedStream(1096, 3, &content);
    ASSERT_EQ(content.size(), size_t(produced));
    // One more group so the run reaches the compaction test of that group.
    std::string more;
    Bytes next = TunedStream(1, 0, &more);
    stream.insert(stream.end(), next.begin() + 1, next.end());
    RunResult r = Extract(ContainerOf({{"a", content}, {"b", more}}, stream));
    ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
    EXPECT_EQ(Mem().Bytes("a"), content);
    EXPECT_EQ(Mem().Bytes("b"), more);
    if (produced == 8800) {
      EXPECT_EQ(WindowAt(10000), '0');       // never compacted
      EXPECT_EQ(WindowAt(9999), uint8_t(content[0]));
    } else {
      // The newest 4096 bytes of the group moved to 5905..10000, in order.
      for (int j = 5905; j <= 10000; ++j)
        ASSERT_EQ(WindowAt(j), uint8_t(content[size_t(produced - 1 - (j - 5905))])) << j;
      EXPECT_EQ(WindowAt(10001), '0');
    }
  }
}

// Entry sizes alone tell where the stream ends: nothing behind the last
// byte of the last entry is read, not even the rest of its block.
TEST_F(Decoder, ReadsNothingBehindTheLastEntry) {
  // 111 groups of literals fill the first block exactly (1 + 111 * 9 = 1000
  // bytes with the parameter byte); garbage follows.
  std::string content;
  Bytes stream = TunedStream(111, 0, &content);
  ASSERT_EQ(stream.size(), 1000u);
  Bytes garbage(5000, 0xFF);
  stream.insert(stream.end(), garbage.begin(), garbage.end());
  std::string container = ContainerOf({{"x", content}}, stream);
  Mem().InstallArchive(container);
  Mem().TypeKeys("\r");
  RunResult r = RunStub();
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  EXPECT_EQ(Mem().Bytes("x"), content);
  // The archive stands right behind the one block of the stream.
  const auto& handle = Mem().handles_.at(State.ArchiveFile.Handle);
  EXPECT_EQ(handle.Pos, 60416u + 8 + (15 + 1) + 1000);
}

// Damaged streams: offsets far beyond what has been produced, and an
// ExtraLength of 255 whose groups run past position 0. Only the window is
// ever touched (the sanitizers watch); the entries fail their CRC.
TEST_F(Decoder, DamagedStreamsStayInsideTheWindow) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    MemoryPlatform::Reset();
    Bytes stream{uint8_t(trial % 2 ? 255 : 20)};
    for (int i = 0; i < 40000; ++i) stream.push_back(uint8_t(trial % 2 ? 0xFF : rng()));
    std::vector<qrx::ContainerEntry> entries = {{"d1", 30000, 0x12345678, qrx::DefaultDosTime, 0x20},
                                                {"d2", 50000, 0x9ABCDEF0, qrx::DefaultDosTime, 0x20}};
    RunResult r = Extract(ContainerOf(entries, stream));
    EXPECT_FALSE(r.RunError) << r.Report;
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Row(Mem().Screen().Y - 1), "2 Errors found !");
    EXPECT_FALSE(Mem().Exists("d1"));
    EXPECT_FALSE(Mem().Exists("d2"));
  }
}

// The format as written, byte by byte, for streams that stay inside the
// window: `total` bytes of output; the number of compactions on the side.
Bytes PlainDecode(const Bytes& stream, size_t total, int* compactions) {
  std::vector<uint8_t> window(10004, '0');
  int32_t pos = 10000;
  size_t in = 1;
  Bytes out;
  *compactions = 0;
  while (out.size() < total) {
    const uint8_t flags = stream.at(in++);
    for (int item = 0; item < 8 && out.size() < total; ++item) {
      Bytes bytes;
      if (flags & (0x80 >> item)) {
        const uint32_t code = uint32_t(stream.at(in)) << 8 | stream.at(in + 1);
        in += 2;
        const int32_t count = (code >> 12) == 15 ? stream[0] + 18 : int32_t(code >> 12) + 3;
        for (int32_t k = 0; k < count; ++k) bytes.push_back(window.at(size_t(pos + int32_t(code & 0xFFF) - k)));
      } else {
        bytes.push_back(stream.at(in++));
      }
      for (uint8_t b : bytes) {
        out.push_back(b);
        window.at(size_t(--pos)) = b;
      }
    }
    if (pos < 1200) {
      const int32_t shift = 5905 - pos;
      for (int32_t j = 10000; j >= 5905; --j) window[size_t(j)] = window[size_t(j - shift)];
      pos = 5905;
      ++*compactions;
    }
  }
  out.resize(total);
  return out;
}

// Streams that lean on every corner of the window at once, decoded as the
// plain decoder above does: matches longer than their offset + 1 (which
// read what lies past the newest byte: the initial '0's, or what stood
// there before the last compaction), matches of every length up to
// ExtraLength + 18 at short and long offsets, runs of literals, groups that
// straddle the input blocks, many compactions, and entry boundaries
// anywhere. Every entry must come out byte for byte.
TEST_F(Decoder, AgreesWithThePlainDecoderOnStreamsOfEveryCorner) {
  std::mt19937 rng(2026);
  for (int extraLength : {0, 14, 30, 31, 47, 132}) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE("ExtraLength " + std::to_string(extraLength) + ", trial " + std::to_string(trial));
      Bytes stream{uint8_t(extraLength)};
      size_t produced = 0;
      while (produced < 60000) {
        const uint8_t flags = uint8_t(trial % 3 == 0 ? rng() & rng() : rng());  // some with long literal runs
        stream.push_back(flags);
        for (int item = 0; item < 8; ++item) {
          if (!(flags & (0x80 >> item))) {
            stream.push_back(uint8_t('a' + rng() % 6));
            ++produced;
            continue;
          }
          const uint32_t lengthCode = rng() % 16;
          const uint32_t reach = uint32_t(std::min<size_t>(4095, produced + 3));
          const uint32_t pick = rng() % 4;
          const uint32_t offset = pick == 0 ? rng() % 4 : pick == 1 ? rng() % 64 : rng() % (reach + 1);
          const uint32_t code = lengthCode << 12 | std::min(offset, reach);
          stream.push_back(uint8_t(code >> 8));
          stream.push_back(uint8_t(code));
          produced += lengthCode == 15 ? size_t(extraLength) + 18 : lengthCode + 3;
        }
      }
      const size_t total = produced - rng() % 300;
      ExpectAgreesWithPlain(stream, total, 6, rng, 9000);
    }
  }
}

// Runs `stream` as entries cut at pseudo-random sizes from `cuts` (the
// first of one byte, the others up to `largest`) and checks every entry
// against the plain decoder; at least `compactionsAtLeast` compactions must
// have happened on the way.
void Decoder::ExpectAgreesWithPlain(const Bytes& stream, size_t total, int compactionsAtLeast, std::mt19937& cuts,
                                    size_t largest) {
  int compactions;
  const Bytes plain = PlainDecode(stream, total, &compactions);
  ASSERT_GE(compactions, compactionsAtLeast);
  std::vector<NamedContent> files;
  for (size_t at = 0, n = 0; at < total; ++n) {
    const size_t size = n == 0 ? 1 : std::min<size_t>(total - at, 1 + cuts() % largest);
    files.push_back({"e" + std::to_string(n), std::string(plain.begin() + long(at), plain.begin() + long(at + size))});
    at += size;
  }
  MemoryPlatform::Reset();
  RunResult r = Extract(ContainerOf(files, stream));
  ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  for (const NamedContent& f : files) ASSERT_TRUE(Mem().Bytes(f.name) == f.content) << f.name;
}

// The match code of `count` bytes (3..17, or the long length) at `offset`.
void PushMatch(Bytes* stream, uint32_t lengthCode, uint32_t offset) {
  stream->push_back(uint8_t(lengthCode << 4 | offset >> 8));
  stream->push_back(uint8_t(offset));
}

// Every short distance (offsets 0..15) with every length code, the long one
// both within one 48-byte move (ExtraLength 20: 38 bytes) and beyond it (40:
// 58 bytes): a match no longer than its distance copies produced bytes, a
// longer one reads past the newest byte what stood there, and the window
// must hold exactly that afterwards (the next item copies it back from
// offset 100, as a short match or, every other case, a long one that is no
// longer than its distance). Each case starts at a different place in its
// group; 128 literals come first, so that every offset reaches produced
// bytes.
TEST_F(Decoder, ShortDistancesOfEveryLength) {
  for (int extraLength : {20, 40}) {
    SCOPED_TRACE("ExtraLength " + std::to_string(extraLength));
    Bytes stream{uint8_t(extraLength)};
    size_t produced = 0, letter = 0;
    for (int g = 0; g < 16; ++g) {
      stream.push_back(0);
      for (int i = 0; i < 8; ++i, ++produced) stream.push_back(uint8_t('A' + letter++ * 5 % 26));
    }
    for (uint32_t offset = 0; offset < 16; ++offset) {
      for (uint32_t lengthCode = 0; lengthCode < 16; ++lengthCode) {
        const size_t count = lengthCode == 15 ? size_t(extraLength) + 18 : lengthCode + 3;
        const int lead = int((offset + lengthCode) % 7);  // literals ahead of the match in its group
        stream.push_back(uint8_t((0x80 >> lead) | (0x80 >> (lead + 1))));
        for (int i = 0; i < 8; ++i) {
          if (i == lead) {
            PushMatch(&stream, lengthCode, offset);
            produced += count;
          } else if (i == lead + 1) {
            const uint32_t back = lengthCode % 2 ? 15 : 14;
            PushMatch(&stream, back, 100);
            produced += back == 15 ? size_t(extraLength) + 18 : 17;
          } else {
            stream.push_back(uint8_t('a' + letter++ * 7 % 26));
            ++produced;
          }
        }
      }
    }
    ExpectAgreesWithPlain(stream, produced, 1, 5);
  }
}

// Literal runs of every length and place in a group, runs that go on over
// many groups (whole groups of literals among them), across the input
// blocks and through compactions, with matches at far offsets between them.
TEST_F(Decoder, LiteralRunsAcrossGroupsBlocksAndCompactions) {
  const uint8_t patterns[] = {0x00, 0x01, 0x80, 0x81, 0x7E, 0x0F, 0xF0, 0x55, 0xAA, 0x10, 0xFE, 0x7F};
  std::mt19937 rng(9);
  Bytes stream{20};
  size_t produced = 0;
  for (int round = 0; produced < 40000; ++round) {
    const uint8_t flags = patterns[size_t(round) % sizeof patterns];
    const int repeat = 1 + round % 5;  // the same group again: runs that continue into the next group
    for (int g = 0; g < repeat; ++g) {
      stream.push_back(flags);
      for (int item = 0; item < 8; ++item) {
        if (flags & (0x80 >> item)) {
          const uint32_t reach = uint32_t(std::min<size_t>(4095, produced - 1));
          const uint32_t lengthCode = rng() % 16;
          const size_t count = lengthCode == 15 ? 38 : lengthCode + 3;
          const uint32_t offset = std::min<uint32_t>(reach, uint32_t(count) + rng() % 3000);
          PushMatch(&stream, lengthCode, offset);
          produced += count;
        } else {
          stream.push_back(uint8_t(rng()));
          ++produced;
        }
      }
    }
  }
  ExpectAgreesWithPlain(stream, produced - 5, 4, 13);
}

// A stream cut short decodes on with what the last block left behind.
TEST_F(Decoder, StreamEndingEarlyFailsTheEntries) {
  std::vector<NamedContent> files = {{"short", std::string(3000, 'q')}};
  Bytes stream = LiteralStream(files);
  stream.resize(1200);
  RunResult r = Extract(ContainerOf(files, stream));
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_FALSE(Mem().Exists("short"));
}

TEST_F(Decoder, BlockSizedEntriesAndSkippedBytes) {
  std::string k1(1000, 'k'), k2(2000, 'm'), one = "z";
  for (size_t i = 0; i < k2.size(); ++i) k2[i] = char('a' + i * 7 % 26);
  std::vector<NamedContent> files = {{"k1", k1}, {"one", one}, {"k2", k2}};
  Mem().AddFile("one", "before");
  RunResult r = Extract(ContainerOf(files, LiteralStream(files)), "n");
  EXPECT_EQ(r.ExitCode, 0) << Mem().ScreenText();
  EXPECT_EQ(Mem().Bytes("k1"), k1);
  EXPECT_EQ(Mem().Bytes("one"), "before");
  EXPECT_EQ(Mem().Bytes("k2"), k2);
}

// A file that keeps nothing (the archiver's `test`) is given no block at
// all, and the run is otherwise the same: the same rows and verdicts, the
// same exit code, for an intact stream and for a damaged one. The blocks
// left out are the entries' own (2500 bytes: three; 1000: one; 1: one).
TEST_F(Decoder, FilesThatKeepNothingGetNoBlocksAndTheSameVerdicts) {
  std::string big(2500, 'x'), block(1000, 'y');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i * 11 % 26);
  const std::vector<NamedContent> files = {{"big", big}, {"block", block}, {"empty", ""}, {"one", "z"}};
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    Bytes stream = LiteralStream(files);
    if (damaged) stream[2000] ^= 0x40;  // a literal of "big"
    std::string screen[2];
    int exitCode[2], writes[2];
    for (int keepsNothing = 0; keepsNothing < 2; ++keepsNothing) {
      MemoryPlatform::Reset();
      Mem().SetTempsKeepNothing(keepsNothing == 1);
      RunResult r = Extract(ContainerOf(files, stream));
      screen[keepsNothing] = Mem().ScreenText();
      exitCode[keepsNothing] = r.ExitCode;
      writes[keepsNothing] = Mem().Calls(Op::Write);
      if (keepsNothing == 1) {
        for (const NamedContent& f : files) {
          if (Mem().Exists(f.name)) {
            EXPECT_EQ(Mem().Bytes(f.name), "") << f.name;
          }
        }
      }
    }
    EXPECT_EQ(screen[1], screen[0]);
    EXPECT_EQ(exitCode[1], exitCode[0]);
    EXPECT_EQ(exitCode[0], damaged ? 1 : 0);
    if (!damaged) {
      EXPECT_EQ(writes[0] - writes[1], 5);
    }
  }
}

}  // namespace
}  // namespace qrxtest
