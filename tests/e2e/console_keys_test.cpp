// The stub's terminal as a person at it sees it: Ctrl-C and Ctrl-\ end the
// run wherever they are pressed, Ctrl-Z stops it with the terminal given
// back to the shell and, continued, the run goes on with its screen intact,
// and a terminal narrower than 80 columns shows the 80-column screen cut at
// its width, with nothing wrapped or scrolled that would not be at 80.
#include <signal.h>
#include <string.h>

#include <regex>

#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "test_archives.h"
#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

// The first `columns` characters of a row of UTF-8 text, trailing blanks
// left off.
std::string Cut(const std::string& row, int columns) {
  size_t end = 0;
  for (int n = 0; end < row.size(); ++end)
    if ((uint8_t(row[end]) & 0xC0) != 0x80 && n++ == columns) break;
  std::string cut = row.substr(0, end);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut;
}

bool IsTempName(const std::string& n) { return std::regex_match(n, std::regex("qrx-[a-z0-9]{6}\\.tmp")); }

class ConsoleKeys : public E2eTest {
 protected:
  // startSfx on a terminal of any width: the prompt may be cut.
  PtyProcess& Start(const std::vector<uint8_t>& container, const RunOptions& options) {
    PtyProcess& p = launch(makeSfx(container), options);
    EXPECT_TRUE(p.waitForText("Press almost any key")) << p.describe();
    return p;
  }
  void Fresh() {
    fs::remove_all(workDir());
    fs::create_directories(workDir());
  }
  // Waits until a good part of `name` is on disk, under its temporary name.
  bool WaitUntilWriting(PtyProcess& p) {
    return p.waitUntil([&] {
      std::error_code ignored;
      for (const fs::directory_entry& e : fs::directory_iterator(workDir(), ignored))
        if (IsTempName(e.path().filename().string()) && e.file_size(ignored) >= 3000000) return true;
      return false;
    });
  }
};

const std::string HelloText = "Hello, world!\r\n";

// Ctrl-C and Ctrl-\ are the terminal's interrupt and quit, at the prompt, at
// the overwrite question and in the middle of a large entry (over a file of
// its name or not): the run ends by the signal, the terminal is back in
// cooked mode with autowrap on (a narrow terminal included), the existing
// file is as it was, and nothing is left but the entry list file.
TEST_F(ConsoleKeys, InterruptAndQuitKeysEndTheRun) {
  enum Where { AtPrompt, AtQuestion, InALargeEntry };
  struct Case {
    const char* name;
    Where where;
    const char* key;
    int signal;
    bool existing;
    int columns;
  } cases[] = {
      {"Ctrl-C at the prompt", AtPrompt, "\x03", SIGINT, false, 80},
      {"Ctrl-\\ at the prompt", AtPrompt, "\x1c", SIGQUIT, false, 80},
      {"Ctrl-C at the question", AtQuestion, "\x03", SIGINT, true, 80},
      {"Ctrl-\\ at the question, 40 columns", AtQuestion, "\x1c", SIGQUIT, true, 40},
      {"Ctrl-C in a large entry", InALargeEntry, "\x03", SIGINT, false, 80},
      {"Ctrl-C in a large entry over a file, 40 columns", InALargeEntry, "\x03", SIGINT, true, 40},
      {"Ctrl-\\ in a large entry over a file", InALargeEntry, "\x1c", SIGQUIT, true, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const std::string name = c.where == InALargeEntry ? "huge.bin" : "hello.txt";
    if (c.existing) WriteFile(work(name), "old");
    RunOptions options;
    options.columns = c.columns;
    PtyProcess& p = Start(c.where == InALargeEntry ? LargeEntry(name, 900000)
                                                       : Container({{name, HelloText}}),
                             options);
    if (c.where == AtQuestion) {
      p.typeKeys("\r");
      ASSERT_TRUE(p.waitForText("Already exist !")) << p.describe();
    } else if (c.where == InALargeEntry) {
      p.typeKeys(c.existing ? "\ry" : "\r");
      ASSERT_TRUE(WaitUntilWriting(p)) << p.describe();
    }
    p.typeKeys(c.key);
    EXPECT_EQ(p.waitForExit(), Signaled(c.signal)) << p.describe();
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
    EXPECT_TRUE(AutowrapLeftOn(p.terminalBytes()));
    EXPECT_EQ(p.stdoutText(), "");
    if (c.existing) {
      EXPECT_EQ(FileText(work(name)), "old");
    }
    std::set<std::string> left = {"x"};
    if (c.existing) left.insert(name);
    if (c.where != AtPrompt) left.insert("qrx3tmp.$$$");
    EXPECT_EQ(DirNames(workDir()), left);
  }
}

// The screen of a run, cell by cell, as text.
std::vector<std::string> Screen(const PtyProcess& p) {
  std::vector<std::string> rows;
  for (int row = 1; row <= p.rows(); ++row) rows.push_back(p.fullRow(row));
  return rows;
}

// Ctrl-Z stops the run with the terminal given back in cooked mode (and
// autowrap on); the shell writes its lines; continued, the terminal is raw
// again, the screen is the stub's own again and the run goes on to the same
// summary and the same screen as a run that was never stopped. At the
// prompt, at the question and in the middle of a large entry.
TEST_F(ConsoleKeys, CtrlZStopsWithTheTerminalGivenBackAndTheRunGoesOn) {
  enum Where { AtPrompt, AtQuestion, InALargeEntry };
  struct Case {
    const char* name;
    Where where;
    int columns;
  } cases[] = {
      {"at the prompt", AtPrompt, 80},
      {"at the question", AtQuestion, 80},
      {"at the question, 40 columns", AtQuestion, 40},
      {"in a large entry", InALargeEntry, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> container =
        c.where == InALargeEntry ? LargeEntry("huge.bin", 60000) : Container({{"hello.txt", HelloText}});
    // Types what the run needs after the start, Ctrl-Z at its place.
    auto run = [&](bool stop) -> PtyProcess& {
      Fresh();
      if (c.where == AtQuestion) WriteFile(work("hello.txt"), "old");
      RunOptions options;
      options.columns = c.columns;
      options.asJob = true;
      PtyProcess& p = Start(container, options);
      if (stop && c.where == AtPrompt) p.typeKeys("\x1a");
      if (!stop || c.where != AtPrompt) p.typeKeys("\r");
      if (c.where == AtQuestion) {
        EXPECT_TRUE(p.waitForText("Already exist !")) << p.describe();
        if (stop) p.typeKeys("\x1a");
      }
      if (c.where == InALargeEntry && stop) {
        EXPECT_TRUE(WaitUntilWriting(p)) << p.describe();
        p.typeKeys("\x1a");
      }
      if (stop) {
        EXPECT_TRUE(p.waitForStop()) << p.describe();
        EXPECT_TRUE(IsCookedMode(p.termiosNow()));
        // The shell's line comes after everything the stub wrote before it
        // stopped: once it is read, so is the stub's last output.
        EXPECT_TRUE(p.waitForText("[1]+  Stopped")) << p.describe();
        EXPECT_TRUE(AutowrapLeftOn(p.terminalBytes()));
        p.continueRun();
        // Redrawn: the shell's lines are gone, and the keys are raw again.
        EXPECT_TRUE(p.waitUntil([&] { return p.screenText().find("Stopped") == std::string::npos; }))
            << p.describe();
        EXPECT_EQ(p.termiosNow().c_lflag & (ECHO | ICANON), 0u);
        if (c.where == AtPrompt) p.typeKeys("\r");
      }
      if (c.where == AtQuestion) p.typeKeys("y");
      EXPECT_EQ(p.waitForExit(c.where == InALargeEntry ? 60s : DefaultTimeout), Exited(c.where == InALargeEntry))
          << p.describe();
      return p;
    };
    const std::vector<std::string> expected = Screen(run(false));
    PtyProcess& p = run(true);
    EXPECT_EQ(Screen(p), expected) << p.describe();
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
    EXPECT_TRUE(AutowrapLeftOn(p.terminalBytes()));
    if (c.where != InALargeEntry) {
      EXPECT_EQ(FileText(work("hello.txt")), HelloText);
    }
  }
}

// A terminal narrower than 80 columns, with a long name, a few megabytes of
// progress and a question: every row is the row of an 80-column terminal cut
// at the width, and no more rows scroll than on it; nothing in between either
// (every row that scrolled off is the cut row of the 80-column run too).
TEST_F(ConsoleKeys, NarrowTerminalShowsTheEightyColumnScreenCut) {
  const std::vector<uint8_t> container = Container({
      {"a-name-of-more-than-fifteen.txt", Noise(3000000, 7)},
      {"exists.txt", "new content\r\n"},
      {"short.txt", HelloText},
  });
  for (int rows : {25, 20}) {
    auto run = [&](int columns) -> PtyProcess& {
      Fresh();
      WriteFile(work("exists.txt"), "old");
      RunOptions options;
      options.columns = columns;
      options.rows = rows;
      PtyProcess& p = Start(container, options);
      p.typeKeys("\r");
      EXPECT_TRUE(p.waitForText("Already exist !")) << p.describe();
      p.typeKeys("y");
      EXPECT_EQ(p.waitForExit(), Exited(0)) << p.describe();
      EXPECT_EQ(FileText(work("exists.txt")), "new content\r\n");
      return p;
    };
    const PtyProcess& wide = run(80);
    const std::vector<std::string> wideRows = wide.transcript();
    const size_t wideLineEnds = std::count(wide.terminalBytes().begin(), wide.terminalBytes().end(), '\n');
    {
      const int columns = rows == 25 ? 40 : 60;
      SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
      PtyProcess& p = run(columns);
      const std::vector<std::string> narrowRows = p.transcript();
      ASSERT_EQ(narrowRows.size(), wideRows.size()) << p.describe();
      for (size_t i = 0; i < wideRows.size(); ++i)
        EXPECT_EQ(Cut(narrowRows[i], columns), Cut(wideRows[i], columns)) << "row " << i + 1 << " of the transcript";
      EXPECT_EQ(std::count(p.terminalBytes().begin(), p.terminalBytes().end(), '\n'), ptrdiff_t(wideLineEnds));
      EXPECT_EQ(p.cursor(), wide.cursor());
      EXPECT_TRUE(AutowrapLeftOn(p.terminalBytes()));
      EXPECT_NE(p.terminalBytes().find("\x1b[?7l"), std::string::npos) << "autowrap switched off";
      EXPECT_EQ(wide.terminalBytes().find("\x1b[?7"), std::string::npos) << "at 80 columns nothing changes";
    }
  }
}

// A wide character that the terminal's edge would cut in two is left out
// whole; the cells before it are those of the 80-column screen.
TEST_F(ConsoleKeys, NarrowTerminalLeavesOutAWideCharacterItsEdgeWouldCut) {
  std::string name = "a";
  for (int i = 0; i < 20; ++i) name += "\xe6\x97\xa5";  // columns 2 to 41
  const std::vector<uint8_t> container = Container({{name, HelloText}});
  auto run = [&](int columns) -> PtyProcess& {
    Fresh();
    RunOptions options;
    options.columns = columns;
    PtyProcess& p = Start(container, options);
    p.typeKeys("\r");
    EXPECT_EQ(p.waitForExit(), Exited(0)) << p.describe();
    return p;
  };
  const PtyProcess& wide = run(80);
  const PtyProcess& narrow = run(40);
  ASSERT_EQ(wide.cellText(7, 40), "\xe6\x97\xa5") << wide.describe();
  for (int column = 1; column < 40; ++column) EXPECT_EQ(narrow.cellText(7, column), wide.cellText(7, column)) << column;
  EXPECT_TRUE(narrow.cellText(7, 40) == "" || narrow.cellText(7, 40) == " ") << narrow.describe();
  EXPECT_EQ(narrow.screenRow(8), Cut(wide.screenRow(8), 40));
}

}  // namespace
}  // namespace qrx::e2e
