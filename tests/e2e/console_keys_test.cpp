// The stub's terminal as a person at it sees it: Ctrl-C and Ctrl-\ end the
// run wherever they are pressed, Ctrl-Z stops it with the terminal given
// back to the shell and, continued, the run goes on with its screen intact.
#include <signal.h>
#include <string.h>

#include <regex>

#include "archive/container_writer.h"
#include "encode/encoder.h"
#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Container(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<FileContent> contents;
  for (const auto& [name, text] : files) contents.push_back({name, Bytes(text)});
  std::vector<uint8_t> stream = EncodeStream(Concatenate(contents), Level::Fast);
  return BuildContainer(EntriesFor(contents), stream[0], std::span(stream).subspan(1));
}

// One large entry of '0' bytes, 2184 of them per flag group of eight long
// matches. Its stored CRC-32 is 0, so a run to its end judges it "CRC
// ERROR !" and erases it, which is all the same here.
std::vector<uint8_t> LargeEntry(const std::string& name, uint32_t groups) {
  std::vector<uint8_t> stream = {255};
  for (uint32_t g = 0; g < groups; ++g) {
    stream.push_back(0xFF);
    for (int i = 0; i < 8; ++i) stream.insert(stream.end(), {0xF0, 0x00});
  }
  ContainerEntry large;
  large.name = name;
  large.size = groups * 2184u;
  return BuildContainer({large}, stream[0], std::span(stream).subspan(1));
}

bool IsTempName(const std::string& n) { return std::regex_match(n, std::regex("qrx-[a-z0-9]{6}\\.tmp")); }

class ConsoleKeys : public E2eTest {
 protected:
  PtyProcess& Start(const std::vector<uint8_t>& container, const RunOptions& options) {
    PtyProcess& p = launch(makeSfx(container), options);
    EXPECT_TRUE(p.waitForText(StartPrompt)) << p.describe();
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
// cooked mode with autowrap on, the existing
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
      {"Ctrl-\\ at the question", AtQuestion, "\x1c", SIGQUIT, true, 80},
      {"Ctrl-C in a large entry", InALargeEntry, "\x03", SIGINT, false, 80},
      {"Ctrl-C in a large entry over a file", InALargeEntry, "\x03", SIGINT, true, 80},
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

// Ctrl-Z stops the run with the terminal given back in cooked mode; the shell writes its lines; continued, the terminal is raw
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
            EXPECT_TRUE(p.waitForText("[1]+  Stopped")) << p.describe();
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
    if (c.where != InALargeEntry) {
      EXPECT_EQ(FileText(work("hello.txt")), HelloText);
    }
  }
}

}  // namespace
}  // namespace qrx::e2e
