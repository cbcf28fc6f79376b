// Faults injected through the in-memory platform at every call of every
// operation a whole run makes: each checked operation that fails ends the
// run at once with the run-time error report and the operation's error
// number, makes no further call of its kind, and leaves no file that is not
// whole under an entry's name; a file that stood under that name is intact.
// Setting date, time and attributes may fail without any effect on the run,
// an intact entry that cannot take its name is reported on its row and
// counted while the run goes on, and the first entry's creation ends it
// with the creation-error report. A disk that fills up at any byte ends the
// run with error 101.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <stdexcept>

#include "control/list_file.h"
#include "memory_platform.h"
#include "archive/container_writer.h"
#include "encode/encoder.h"

namespace qrxtest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int Injected = 162;

std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += char(seed >> 23);
  }
  return s;
}

struct Scenario {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::set<std::string> damaged;                           // stored CRC-32 made wrong
  std::map<std::string, std::string> existing;             // stand there before the run
  std::string keys;                                        // after the start key
};

// The first entry is written over an existing file (its own creation path);
// the later ones cover several blocks of output, several stream blocks, an
// existing file answered yes, a damaged entry, an empty entry and a name of
// a row of its own.
const Scenario Scenarios[] = {
    {"later entries",
     {{"first.bin", Noise(2500, 1)}, {"exists", Noise(1500, 2)}, {"damaged", Noise(700, 3)}, {"empty", ""},
      {"a name of twenty-one", "last one"}},
     {"damaged"},
     {{"exists", "old content"}},
     "y"},
    {"first entry over an existing file",
     {{"exists", Noise(1200, 4)}, {"next", Noise(300, 5)}},
     {},
     {{"exists", "old content"}},
     "y"},
};

std::string Container(const Scenario& s) {
  std::vector<qrx::FileContent> files;
  for (const auto& [name, content] : s.files) files.push_back({name, Bytes(content.begin(), content.end())});
  std::vector<qrx::ContainerEntry> entries = qrx::EntriesFor(files);
  for (auto& e : entries)
    if (s.damaged.count(e.name)) e.crc ^= 0x40u;
  Bytes stream = qrx::EncodeStream(qrx::Concatenate(files), qrx::Level::Normal);
  Bytes c = qrx::BuildContainer(entries, stream[0], std::span(stream).subspan(1));
  return std::string(c.begin(), c.end());
}

void SetUpRun(const Scenario& s, const std::string& container) {
  MemoryPlatform::Reset();
  Mem().InstallArchive(container);
  for (const auto& [name, content] : s.existing) Mem().AddFile(name, content);
  Mem().TypeKeys("\r" + s.keys);
}

bool IsTemp(const std::string& name) { return std::regex_match(name, std::regex("qrx-[0-9]{6}\\.tmp")); }

// What may stand in the folder after any run: whole intact entries, the
// files that stood there (as they were, or replaced by their whole entry),
// the list file and at most one temporary file. When the removal of a
// damaged entry's file fails, that file stays (the run-time error says so).
void ExpectFolderSound(const Scenario& s, const std::string& trace, bool eraseFailed = false) {
  int temps = 0;
  for (const std::string& name : Mem().Names()) {
    if (name == ListFileName) continue;
    if (eraseFailed && s.damaged.count(name)) continue;
    if (IsTemp(name)) {
      ++temps;
      continue;
    }
    std::string bytes = Mem().Bytes(name);
    bool whole = false;
    for (const auto& [entry, content] : s.files)
      if (entry == name && !s.damaged.count(entry) && bytes == content) whole = true;
    auto old = s.existing.find(name);
    EXPECT_TRUE(whole || (old != s.existing.end() && bytes == old->second)) << name << " is not whole; " << trace;
  }
  for (const auto& [name, content] : s.existing) EXPECT_TRUE(Mem().Exists(name)) << name << " lost; " << trace;
  EXPECT_LE(temps, 1) << trace;
}

// The entry whose file the n-th rename puts in place: the n-th intact one.
const std::string& RenamedEntry(const Scenario& s, int nth) {
  for (const auto& [name, content] : s.files)
    if (!s.damaged.count(name) && --nth == 0) return name;
  throw std::logic_error("no such rename");
}

struct Reference {
  std::array<int, OpCount> calls{};
  int totalCalls = 0;
  uint64_t bytesWritten = 0;
  int exitCode = 0;
  std::vector<std::string> names;
};

Reference RunReference(const Scenario& s, const std::string& container) {
  SetUpRun(s, container);
  RunResult r = RunStub();
  Reference ref;
  for (int op = 0; op < OpCount; ++op) ref.totalCalls += ref.calls[op] = Mem().Calls(Op(op));
  ref.bytesWritten = Mem().BytesWritten();
  ref.exitCode = r.ExitCode;
  ref.names = Mem().Names();
  EXPECT_FALSE(r.RunError) << r.Report;
  return ref;
}

TEST(FaultInjection, EveryCallOfEveryOperation) {
  int points = 0;
  for (const Scenario& s : Scenarios) {
    SCOPED_TRACE(s.what);
    const std::string container = Container(s);
    const Reference ref = RunReference(s, container);
    ASSERT_EQ(ref.exitCode, s.damaged.empty() ? 0 : 1);
    for (int op = 0; op < OpCount; ++op) {
      for (int nth = 1; nth <= ref.calls[op]; ++nth) {
        const std::string trace = std::string(OpName(Op(op))) + " call " + std::to_string(nth);
        ++points;
        SetUpRun(s, container);
        Mem().FailCall(Op(op), nth, Injected);
        RunResult r = RunStub();
        ExpectFolderSound(s, trace, Op(op) == Op::Erase);
        if (Op(op) == Op::SetTime || Op(op) == Op::SetAttr) {
          // Never a reason to stop: the run ends as it did without the fault.
          EXPECT_FALSE(r.RunError) << trace;
          EXPECT_EQ(r.ExitCode, ref.exitCode) << trace;
          EXPECT_EQ(Mem().Names(), ref.names) << trace;
          continue;
        }
        if (Op(op) == Op::Rename) {
          // No end: the entry is reported on its row, counted, its file
          // removed, and the later entries are extracted.
          const std::string& name = RenamedEntry(s, nth);
          EXPECT_FALSE(r.RunError) << trace;
          EXPECT_EQ(r.ExitCode, 1) << trace;
          EXPECT_NE(Mem().ScreenText().find("Error while creating file !"), std::string::npos) << trace;
          std::vector<std::string> expected = ref.names;
          if (!s.existing.count(name)) std::erase(expected, name);
          EXPECT_EQ(Mem().Names(), expected) << trace;
          const int errors = int(s.damaged.size()) + 1;
          EXPECT_EQ(Mem().Writes().back(), " Errors found !") << trace;
          EXPECT_EQ(Mem().Writes().end()[-2], std::to_string(errors)) << trace;
          continue;
        }
        if (Op(op) == Op::CreateTemp && nth == 1) {
          // The first entry's file: the creation-error report, with the number.
          EXPECT_FALSE(r.RunError) << trace;
          EXPECT_EQ(r.ExitCode, 1) << trace;
          EXPECT_NE(Mem().TranscriptText().find("162[goto"), std::string::npos) << trace;
          EXPECT_EQ(Mem().Writes().back(), " ") << trace;
          EXPECT_TRUE(Mem().Exists(ListFileName)) << trace;
          continue;
        }
        EXPECT_TRUE(r.RunError) << trace;
        EXPECT_EQ(r.ExitCode, Injected) << trace;
        EXPECT_TRUE(std::regex_match(r.Report, std::regex("Run time error  162 at 0x[0-9A-F]{8}\r\n")))
            << trace << ": " << r.Report;
        // The run ended at the failed call: none of its kind after it, and
        // no more calls or bytes in all than the whole run makes.
        EXPECT_EQ(Mem().Calls(Op(op)), nth) << trace;
        int total = 0;
        for (int o = 0; o < OpCount; ++o) total += Mem().Calls(Op(o));
        EXPECT_LE(total, ref.totalCalls) << trace;
        EXPECT_LE(Mem().BytesWritten(), ref.bytesWritten) << trace;
      }
    }
  }
  std::printf("[ fault points ] %d injected\n", points);
  RecordProperty("fault_points", points);
  EXPECT_GT(points, 150);
}

// The disk fills up after any number of bytes: error 101 at the write that
// cannot store its bytes, nothing half-written under an entry's name.
TEST(FaultInjection, DiskFullAtEveryBoundary) {
  const Scenario& s = Scenarios[0];
  const std::string container = Container(s);
  const Reference ref = RunReference(s, container);
  std::vector<uint64_t> limits = {0, 1, 2};
  for (uint64_t n = 100; n < ref.bytesWritten; n += 97) limits.push_back(n);
  limits.push_back(ref.bytesWritten - 1);
  for (uint64_t limit : limits) {
    const std::string trace = "disk of " + std::to_string(limit) + " bytes";
    SetUpRun(s, container);
    Mem().SetDiskFree(limit);
    RunResult r = RunStub();
    EXPECT_TRUE(r.RunError) << trace;
    EXPECT_EQ(r.ExitCode, 101) << trace;
    EXPECT_TRUE(std::regex_match(r.Report, std::regex("Run time error  101 at 0x[0-9A-F]{8}\r\n"))) << trace;
    ExpectFolderSound(s, trace);
  }
  SetUpRun(s, container);
  Mem().SetDiskFree(ref.bytesWritten);
  EXPECT_FALSE(RunStub().RunError);
  std::printf("[ fault points ] %zu disk sizes\n", limits.size());
}

// The report carries the number the platform gave, whatever it is.
TEST(FaultInjection, TheErrorNumberIsPassedThrough) {
  const Scenario& s = Scenarios[0];
  const std::string container = Container(s);
  const std::pair<Op, int> calls[] = {{Op::Write, 2}, {Op::Read, 2}, {Op::Erase, 1}, {Op::ConsoleWrite, 2}};
  for (int error : {2, 3, 4, 5, 6, 8, 100, 101, 103, 104, 105, 106, 150, 161, 162}) {
    for (auto [op, nth] : calls) {
      SetUpRun(s, container);
      Mem().FailCall(op, nth, error);
      RunResult r = RunStub();
      EXPECT_TRUE(r.RunError);
      EXPECT_EQ(r.ExitCode, error) << OpName(op);
      EXPECT_EQ(r.Report.substr(0, 16 + std::to_string(error).size() + 4),
                "Run time error  " + std::to_string(error) + " at ")
          << OpName(op);
    }
  }
}

}  // namespace
}  // namespace qrxtest
