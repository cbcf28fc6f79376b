// Archives made to attack the stub, run on the in-memory platform: names
// that would leave the folder, links planted under the names it writes,
// sizes near 2^31, the largest entry count over a tiny stream, streams that
// end early (entries that declare more than the archive holds), match
// offsets outside the window and groups that run below its bottom. The
// stub must end the way the run calls for, soon, touch nothing outside the
// folder and lose no file that was there.
#include <gtest/gtest.h>

#include <regex>

#include "control/list_file.h"
#include "decode/crc32.h"
#include "memory_platform.h"
#include "archive/container_writer.h"
#include "stream_model.h"

namespace qrxtest {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string SkipText = "100 % left to \"SKIP\".  ";
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes> ";

qrx::ContainerEntry Entry(std::string name, std::string_view content) {
  qrx::ContainerEntry e;
  e.name = std::move(name);
  e.size = uint32_t(content.size());
  e.crc = Crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  return e;
}

qrx::ContainerEntry Sized(std::string name, uint32_t size, uint32_t crc = 0) {
  qrx::ContainerEntry e;
  e.name = std::move(name);
  e.size = size;
  e.crc = crc;
  return e;
}

std::string Build(const std::vector<qrx::ContainerEntry>& entries, const Bytes& stream) {
  Bytes c = qrx::BuildContainer(entries, stream.at(0), std::span(stream).subspan(1));
  return std::string(c.begin(), c.end());
}

std::string Literal(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<qrx::FileContent> contents;
  for (const auto& [n, c] : files) contents.push_back({n, Bytes(c.begin(), c.end())});
  Bytes c = qrx::BuildLiteralContainer(contents);
  return std::string(c.begin(), c.end());
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void Fresh() {
    MemoryPlatform::Reset();
    Mem().AddFile("/outside/victim", "victim");
    Mem().AddFile("/outside/list", "list");
  }
  RunResult Run(const std::string& container, const std::string& keys = "") {
    Mem().InstallArchive(container);
    return RunInstalled(keys);
  }
  RunResult RunInstalled(const std::string& keys = "") {
    Mem().TypeKeys("\r" + keys);
    return RunStub();
  }
  void ExpectOutsideUntouched() {
    EXPECT_EQ(Mem().Bytes("/outside/victim"), "victim");
    EXPECT_EQ(Mem().Bytes("/outside/list"), "list");
    for (const auto& [name, entry] : Mem().entries_)
      if (name[0] == '/') {
        EXPECT_TRUE(name == Mem().SelfPath() || name.rfind("/outside/", 0) == 0) << name;
      }
  }
};

TEST_F(Hostile, NamesThatWouldLeaveTheFolderAreNeverCreated) {
  const std::string refused[] = {"../up",  "../../etc/passwd", "/abs",   "/",         "sub/inner", "dir/",
                                 "a\\b",   "..\\up",           "c:x",    "C:\\x",     ":",         "x:",
                                 "..",     ".",                "",       std::string("a\0b", 3),
                                 std::string("\0", 1),         "two\nlines"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(::testing::PrintToString(name));
    Fresh();
    RunResult r = Run(Literal({{"ok1", "1"}, {name, "payload"}, {"ok2", "2"}}), "a");
    EXPECT_EQ(r.ExitCode, 1) << Mem().ScreenText();
    EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"ok1", "ok2"}));  // not even "a" for "a\0b"
    auto w = Mem().Writes();
    EXPECT_NE(std::find(w.begin(), w.end(), SkipText), w.end());
    ExpectOutsideUntouched();
  }
  // Odd but plain names are created exactly as stored.
  for (const std::string& name : {std::string(" "), std::string("..."), std::string(".hidden"), std::string("-rf"),
                                  std::string("con"), std::string("a\rb\r"), std::string(255, 'x')}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    Fresh();
    RunResult r = Run(Literal({{name, "plain"}}));
    EXPECT_EQ(r.ExitCode, 0) << Mem().ScreenText();
    EXPECT_EQ(Mem().Names(), std::vector<std::string>{name});
    EXPECT_EQ(Mem().Bytes(name), "plain");
  }
}

// Links planted under an entry's name and under the list file's name point
// outside: the stub replaces the names, never writes through them, and an
// entry named like a link to the running archive is refused.
TEST_F(Hostile, PlantedLinksAreReplacedNeverFollowed) {
  Mem().AddFile("/outside/hard", "hard");
  Mem().AddSymlink("entry.txt", "/outside/victim");
  Mem().AddHardLink("hard.txt", "/outside/hard");
  Mem().AddSymlink(ListFileName, "/outside/list");
  Mem().AddSymlink("me.exe", Mem().SelfPath());
  Mem().AddSymlink("dangling", "/outside/nothing");
  Mem().InstallArchive(Literal({{"entry.txt", "new 1"}, {"hard.txt", "new 2"}, {"me.exe", "evil"}, {"dangling", "d"}}));
  const std::string self = Mem().Bytes(Mem().SelfPath());
  RunResult r = RunInstalled("yyy");
  ASSERT_EQ(r.ExitCode, 1) << Mem().ScreenText();  // me.exe refused
  EXPECT_EQ(Mem().Writes().back(), " names refused, not written !");
  ExpectOutsideUntouched();
  EXPECT_EQ(Mem().Bytes("/outside/hard"), "hard");
  EXPECT_FALSE(Mem().Exists("/outside/nothing"));
  EXPECT_EQ(Mem().Find("entry.txt")->Kind, EntryKind::File);
  EXPECT_EQ(Mem().Bytes("entry.txt"), "new 1");
  EXPECT_EQ(Mem().Bytes("hard.txt"), "new 2");
  EXPECT_EQ(Mem().Bytes("dangling"), "d");
  EXPECT_EQ(Mem().Find("me.exe")->Kind, EntryKind::Symlink);
  EXPECT_FALSE(Mem().Exists(ListFileName));  // the link was replaced by the list file, then removed
  EXPECT_EQ(Mem().Bytes(Mem().SelfPath()), self);
}

// An entry named like the entry list file would be extracted over the list
// being read and then erased with it by the summary: it is refused, so no
// question is asked about the list file and "Done !" never stands for a
// file that is gone.
TEST_F(Hostile, AnEntryNamedLikeTheListFileIsRefused) {
  RunResult r = Run(Literal({{"before", "1"}, {ListFileName, "precious"}, {"after", "2"}}), "y");
  EXPECT_EQ(r.ExitCode, 1);
  const std::string t = Mem().TranscriptText();
  EXPECT_NE(t.find(SkipText), std::string::npos) << Mem().ScreenText();
  EXPECT_EQ(t.find("Already exist"), std::string::npos) << Mem().ScreenText();
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"after", "before"}));
  EXPECT_EQ(Mem().KeysLeft(), 1u);
}

// Groups of eight matches of ExtraLength + 18 = 38 bytes each (ExtraLength
// 20, match codes F0 00): 304 bytes a group from 17 stream bytes.
Bytes LongMatchGroups(int groups) {
  Bytes s = {20};
  for (int g = 0; g < groups; ++g) {
    s.push_back(0xFF);
    for (int i = 0; i < 8; ++i) s.insert(s.end(), {0xF0, 0x00});
  }
  return s;
}

// Sizes of 2^31 and more count modulo 2^32 and survive the list file; over a
// stream that holds far less the entry is decoded as far as the stream goes
// and then fails, and so does the entry after it, at once. Nothing stands
// under the entry's name but the file that was there, and every percentage
// shown on the way lies between 0 and 100.
TEST_F(Hostile, SizesNearTwoToTheThirtyOne) {
  const struct {
    uint32_t size;
    const char* line;
  } cases[] = {{0x7FFFFFFFu, "2147483647"}, {0x80000000u, "-2147483648"}, {0x80000001u, "-2147483647"},
               {0xFFFFFFFFu, "-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    Mem().AddFile("huge", "old");
    Mem().SetWriteCap(8 << 20);  // far more than the stream makes
    std::string list;  // as it stands while the entries are extracted
    Mem().AfterCall(Op::KeyRead, 2, [&] { list = Mem().Bytes(ListFileName); });
    RunResult r = Run(Build({Sized("huge", c.size), Entry("next", "x")}, LongMatchGroups(3000)), "y");
    EXPECT_FALSE(r.RunError) << r.Report << Mem().ScreenText();
    EXPECT_EQ(r.ExitCode, 1);
    // The groups, and what the 999 bytes the last read did not fill make.
    EXPECT_LT(Mem().BytesWritten(), list.size() + (3000u + 999 / 17 + 1) * 304);
    EXPECT_EQ(Mem().Bytes("huge"), "old");
    EXPECT_FALSE(Mem().Exists("next"));
    EXPECT_EQ(list.substr(0, list.find("\r\nnext")), "huge\r\n" + std::string(c.line) + "\r\n0\r\n657934442\r\n32");
    std::regex percent("([0-9-]+) % left to decompress");
    std::string t = Mem().TranscriptText();
    int shown = 0;
    long long low = 100, high = 0;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), percent); it != std::sregex_iterator(); ++it, ++shown) {
      low = std::min(low, std::stoll((*it)[1]));
      high = std::max(high, std::stoll((*it)[1]));
    }
    EXPECT_GE(low, 0);
    EXPECT_LE(high, 100) << "a percentage of more than 100 shown";
    EXPECT_GT(shown, 100);  // refreshed all the way to the end of the stream
    EXPECT_EQ(Mem().Row(7), "huge               CRC ERROR !");
    EXPECT_NE(Mem().ScreenText().find("next               CRC ERROR !\n2 Errors found !"), std::string::npos)
        << Mem().ScreenText();
  }
}

// A skipped entry of 2^31 bytes is decoded without a byte written, as far
// as the stream goes; the existing file stays.
TEST_F(Hostile, SkippedEntryOfTwoToTheThirtyOneWritesNothing) {
  Mem().AddFile("huge", "old");
  Mem().FailFrom(Op::Read, 40, 161);  // were the archive read on past its end
  RunResult r = Run(Build({Sized("huge", 0x80000000u)}, {20, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}), "n");
  EXPECT_FALSE(r.RunError) << r.Report;
  EXPECT_EQ(r.ExitCode, 1);
  for (const std::string& call : Mem().FileCalls())  // nothing but the archive and the list file
    EXPECT_TRUE(call.ends_with(ListFileName) || call == "Open " + Mem().SelfPath()) << call;
  EXPECT_EQ(Mem().Bytes("huge"), "old");
  EXPECT_EQ(Mem().Writes().back(), " Errors found !");
}

// The archive of the report: 36 bytes behind the stub, one entry that
// declares 2^31 - 1 bytes over a stream of 12. Once the last block has been
// decoded (its 988 bytes the read did not fill included) the next read gets
// nothing: the entry fails at once and its file is erased, an existing file
// under its name stays, and the summary ends the run. With 65535 such
// entries every later one fails as soon as its name is shown, without a
// question and without a file.
Bytes ReportedStream() { return {20, 0xFF, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00}; }

TEST_F(Hostile, AnEntryLargerThanTheArchiveFailsWhereTheArchiveEnds) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new name");
    Fresh();
    if (existing) Mem().AddFile("x", "old");
    Mem().SetWriteCap(1 << 20);
    const std::string container = Build({Sized("x", 0x7FFFFFFFu)}, ReportedStream());
    ASSERT_EQ(container.size(), 36u);
    RunResult r = Run(container, "y");
    EXPECT_FALSE(r.RunError) << r.Report;
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(Mem().Row(7), "x                  CRC ERROR !");
    EXPECT_EQ(Mem().Row(8), "1 Errors found !");
    const std::vector<std::string>& calls = Mem().FileCalls();
    EXPECT_LE(std::count(calls.begin(), calls.end(), "Write qrx-000001.tmp"), 1);  // one block, then erased
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Erase qrx-000001.tmp"), 1);
    EXPECT_EQ(Mem().Names(), existing ? std::vector<std::string>{"x"} : std::vector<std::string>{});
    if (existing) {
      EXPECT_EQ(Mem().Bytes("x"), "old");
    }
  }
}

TEST_F(Hostile, ManyEntriesLargerThanTheArchiveAllFailAtOnce) {
  std::vector<qrx::ContainerEntry> entries;
  for (int i = 0; i < 65535; ++i) entries.push_back(Sized("x" + std::to_string(i), 0x7FFFFFFFu));
  Mem().AddFile("x7", "old");  // no question: nothing could replace it
  Mem().SetScreen(80, 4);
  Mem().SetWriteCap(8 << 20);  // the list file and one block
  RunResult r = Run(Build(entries, ReportedStream()), "y");
  EXPECT_FALSE(r.RunError) << r.Report;
  EXPECT_EQ(r.ExitCode, 1);
  const std::vector<std::string> w = Mem().Writes();
  EXPECT_EQ(w.back(), " Errors found !");
  EXPECT_EQ(w.end()[-2], "65535");
  EXPECT_EQ(std::count(w.begin(), w.end(), "CRC ERROR !"), 65535);
  EXPECT_EQ(std::count(w.begin(), w.end(), "100 % left to decompress.  "), 1);  // the first entry's only
  EXPECT_EQ(std::count(w.begin(), w.end(), Question), 0);
  EXPECT_EQ(Mem().Names(), std::vector<std::string>{"x7"});
  EXPECT_EQ(Mem().Bytes("x7"), "old");
  EXPECT_EQ(Mem().Calls(Op::CreateTemp), 1);
}

// What the end of the archive leaves to judge: empty entries are judged as
// usual (asked about, made, "Done !"), every other one fails at once
// without a question; an existing file under a failed entry's name stays.
// When not even the stream's parameter byte is there, the first entry is
// judged by the same rule.
TEST_F(Hostile, EntriesAfterTheEndOfTheArchive) {
  const std::string cutRow = "cut                CRC ERROR !";
  const struct {
    const char* what;
    bool parameter;  // the stream has its parameter byte and a few groups
    std::vector<std::string> rows;
    std::vector<std::string> names;
  } cases[] = {
      {"the end inside the first entry", true,
       {cutRow, "empty              Done !", "later              CRC ERROR !", "asked              Done !",
        "2 Errors found !"},
       {"asked", "empty", "later"}},
      {"no stream at all", false,
       {cutRow, "empty              Done !", "later              CRC ERROR !", "asked              Done !",
        "2 Errors found !"},
       {"asked", "empty", "later"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Mem().AddFile("later", "old later");
    Mem().AddFile("asked", "old asked");
    std::string container = Build({Sized("cut", 5000), Entry("empty", ""), Sized("later", 3), Entry("asked", "")},
                                  c.parameter ? LongMatchGroups(2) : Bytes{20});
    if (!c.parameter) container.pop_back();
    RunResult r = Run(container, "y");
    EXPECT_FALSE(r.RunError) << r.Report;
    EXPECT_EQ(r.ExitCode, 1);
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(Mem().Row(7 + int(i)), c.rows[i]) << Mem().ScreenText();
    EXPECT_EQ(Mem().Names(), c.names);
    EXPECT_EQ(Mem().Bytes("later"), "old later");
    EXPECT_EQ(Mem().Bytes("asked"), "");
    EXPECT_EQ(Mem().Bytes("empty"), "");
    const std::vector<std::string> w = Mem().Writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), Question), 1);  // for "asked" only
    EXPECT_EQ(Mem().KeysLeft(), 0u);
  }
  // An empty first entry over an archive without a stream is asked about
  // and made as usual.
  Fresh();
  Mem().AddFile("first", "old");
  std::string container = Build({Entry("first", ""), Sized("second", 1)}, {20});
  container.pop_back();
  RunResult r = Run(container, "y");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Mem().Bytes("first"), "");
  EXPECT_EQ(Mem().Row(7), "first              Done !");
  EXPECT_EQ(Mem().Row(8), "second             CRC ERROR !");
}

// 65535 entries announced: when only two are there, the directory read that
// gets nothing ends the run with error 100 and the list file stays; when all
// are there over a stream of two bytes, every one is finished.
TEST_F(Hostile, EntryCount65535WithATinyStream) {
  {
    std::string c = Build({Entry("x", "1"), Entry("y", "2")}, {20, 0, '1', '2'});
    c[6] = c[7] = char(0xFF);
    RunResult r = Run(c);
    EXPECT_TRUE(r.RunError);
    EXPECT_EQ(r.ExitCode, 100);
    EXPECT_EQ(Mem().Names(), std::vector<std::string>{ListFileName});
  }
  Fresh();
  Mem().SetScreen(80, 4);  // a screen of few rows scrolls fast
  std::vector<qrx::ContainerEntry> entries(65535);  // empty names: refused, decoded, judged, counted
  entries[0] = Entry("first", "");
  entries[40000] = Entry("middle", "");
  entries[65534] = Entry("last", "");
  RunResult r = Run(Build(entries, {20, 0}));
  EXPECT_FALSE(r.RunError) << r.Report;
  EXPECT_EQ(r.ExitCode, 1);
  const std::vector<std::string> w = Mem().Writes();
  EXPECT_EQ(std::vector<std::string>(w.end() - 3, w.end()),
            (std::vector<std::string>{"All files OK !", "65532", " names refused, not written !"}));
  EXPECT_EQ(Mem().Names(), (std::vector<std::string>{"first", "last", "middle"}));
  size_t done = 0, refused = 0;
  for (const ConsoleEvent& e : Mem().Transcript()) {
    done += e.What == ConsoleEvent::Write && e.Text == "Done !";
    refused += e.What == ConsoleEvent::Write && e.Text == "Refused: unsafe name !";
  }
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(refused, 65532u);
}

// The model of the decoder (every access guarded) gives what a hostile
// stream must decode into; the stub must produce exactly that, "Done !".
class ModelledStream : public Hostile {
 protected:
  void ExpectAsModelled(const Bytes& stream, uint32_t size) {
    std::string container = Build({Sized("out", size)}, stream);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(container.data()), container.size());
    qrxfuzz::ContainerModel header = qrxfuzz::ModelContainer(bytes, 0);
    qrxfuzz::DecoderModel model(bytes, header, 0, size);
    ASSERT_TRUE(model.Complete(1, size + 1));
    const Bytes& expected = model.Result(0).bytes;
    uint32_t crc = Crc32(expected.data(), expected.size());
    container = Build({Sized("out", size, crc)}, stream);
    RunResult r = Run(container);
    ASSERT_EQ(r.ExitCode, 0) << Mem().ScreenText();
    EXPECT_EQ(Mem().Bytes("out"), std::string(expected.begin(), expected.end()));
  }
};

TEST_F(ModelledStream, MatchOffsetsOutsideTheWindow) {
  // At the very start an offset of 4095 reaches 4092 positions past the top:
  // '0' bytes. Later, offsets beyond what has been produced.
  Bytes s = {20, 0x80, 0x0F, 0xFF};
  for (int i = 0; i < 7; ++i) s.push_back(uint8_t('a' + i));
  for (int g = 0; g < 30; ++g) {
    s.push_back(0xAA);
    for (int i = 0; i < 4; ++i) s.insert(s.end(), {uint8_t(0x30 | (g & 15)), uint8_t(g * 37), uint8_t('k' + i)});
  }
  RunResult r = Run(Build({Entry("far", "000")}, {20, 0x80, 0x0F, 0xFF}));
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Mem().Bytes("far"), "000");
  Fresh();
  ExpectAsModelled(s, 3 + 7 + 30 * (4 + 4 * 6) - 50);
}

// A stream of one full block and a short one (1211 bytes): the short
// block's positions that its read did not fill keep what the first block
// left there, and they are decoded too. An entry of exactly what that makes
// is intact; one byte more is cut short where the next read gets nothing.
TEST_F(ModelledStream, StaleBytesOfTheLastShortBlockAreStillDecoded) {
  Bytes s = {20};
  for (int g = 0; g < 110; ++g) {
    s.push_back(0x11);
    for (int i = 0; i < 8; ++i) {
      if (i == 3 || i == 7)
        s.insert(s.end(), {0x25, uint8_t(i * 3)});
      else
        s.push_back(uint8_t('A' + (g + i) % 26));
    }
  }
  ASSERT_EQ(s.size(), 1211u);
  std::string probe = Build({Sized("out", 0xFFFFFFFFu)}, s);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(probe.data()), probe.size());
  qrxfuzz::ContainerModel header = qrxfuzz::ModelContainer(bytes, 0);
  qrxfuzz::DecoderModel model(bytes, header, 0, 0);
  ASSERT_TRUE(model.Complete(1, 1u << 20));
  ASSERT_TRUE(model.Ended());
  const uint32_t made = uint32_t(model.Produced());
  // More than the stream's own groups make (six literals and two matches of
  // 5 bytes each): the stale bytes' share.
  EXPECT_GT(made, 110u * 16);
  ExpectAsModelled(s, made);

  Fresh();
  RunResult r = Run(Build({Sized("out", made + 1)}, s));
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(Mem().Row(7), "out                CRC ERROR !");
  EXPECT_FALSE(Mem().Exists("out"));
}

TEST_F(ModelledStream, ExtraLength255GroupsThatRunBelowPositionZero) {
  Bytes s = {255};
  for (int i = 0; i < 40; ++i) {
    s.push_back(0);
    for (int k = 0; k < 8; ++k) s.push_back(uint8_t('A' + (i * 8 + k) % 26));
  }
  for (int g = 0; g < 40; ++g) {  // 2184 bytes a group: from WindowPos 1200 on, far below 0
    s.push_back(0xFF);
    for (int i = 0; i < 8; ++i) s.insert(s.end(), {uint8_t(0xF0 | (g % 3)), uint8_t(17 * i + g)});
  }
  ExpectAsModelled(s, 40 * 8 + 40 * 8 * 273);
}

}  // namespace
}  // namespace qrxtest
