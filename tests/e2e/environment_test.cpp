// The real stub in the environments a run meets beyond its own folder: a
// second run in the same folder, a list file of another user in a shared
// folder, standard descriptors it was started without, a terminal nobody
// reads.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "archive/container_writer.h"
#include "harness.h"

namespace qrx::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char ListName[] = "qrx3tmp.$$$";
const std::string Question = "Already exist !   Overwrite <Yes/No/Always yes>";

FileContent File(const std::string& name, std::string_view text) {
  return {name, std::vector<uint8_t>(text.begin(), text.end())};
}

// The list file of these entries, as a run writes it.
std::string ListOf(const std::vector<FileContent>& files) {
  std::string list;
  for (const ContainerEntry& e : EntriesFor(files))
    list += e.name + "\r\n" + std::to_string(int32_t(e.size)) + "\r\n" + std::to_string(int32_t(e.crc)) + "\r\n" +
            std::to_string(int32_t(e.dosTime)) + "\r\n" + std::to_string(e.attr) + "\r\n";
  return list;
}

// The file's bytes; "(none)" when there is no such file.
std::string TextOf(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? FileText(path) : "(none)";
}

// A run's row of an entry, as the screen shows it.
std::string Row(const std::string& name, const std::string& status) {
  return name + std::string(19 - name.size(), ' ') + status;
}

// The process state letter of /proc/PID/stat ('R', 'S', 'T', ...), or 0.
char ProcessState(pid_t pid) {
  std::string stat;
  try {
    stat = FileText("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return 0;
  }
  size_t at = stat.rfind(')');
  return at == std::string::npos || at + 2 >= stat.size() ? 0 : stat[at + 2];
}

bool Ended(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 'Z' || state == 0;
}

// Whether the process sleeps inside write(2): /proc/PID/syscall begins with
// the number of the call it waits in.
bool BlockedInWrite(pid_t pid) {
  std::string call;
  try {
    call = FileText("/proc/" + std::to_string(pid) + "/syscall");
  } catch (const std::exception&) {
    return false;
  }
  return ProcessState(pid) == 'S' && call.rfind(std::to_string(__NR_write) + " ", 0) == 0;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = DefaultTimeout) {
  for (auto end = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class Environment : public E2eTest {
 protected:
  // Starts the self-extracting file `sfx` in `dir` and gives the start key.
  PtyProcess& Start(const fs::path& sfx, const fs::path& dir, RunOptions options = {}) {
    options.cwd = dir;
    PtyProcess& p = launch(fs::absolute(workDir() / sfx), options);
    if (!p.waitForText(StartPrompt)) ADD_FAILURE() << "no start prompt\n" << p.describe();
    p.typeKeys("\r");
    return p;
  }
};

// ---- Two runs in one folder --------------------------------------------------------

// Two runs at once in one folder, each waiting at its first question while
// the other goes on: each extracts its own entries, neither takes the
// other's list, and the name of the list file, which the second run took
// over, is removed only by the run whose list it names.
TEST_F(Environment, TwoRunsInOneFolderKeepToTheirOwnLists) {
  const std::vector<FileContent> first = {File("a0", "first a0"), File("a1", "first a1"), File("a2", "")};
  const std::vector<FileContent> second = {File("b0", "second b0"), File("b1", "second b1")};
  const fs::path one = makeSfx(BuildLiteralContainer(first), "one.sfx");
  const fs::path two = makeSfx(BuildLiteralContainer(second), "two.sfx");
  for (bool firstEndsFirst : {true, false}) {
    SCOPED_TRACE(firstEndsFirst ? "the first run ends first" : "the second run ends first");
    const fs::path dir = workDir() / (firstEndsFirst ? "first-ends-first" : "second-ends-first");
    fs::create_directories(dir);
    WriteFile(dir / "a0", "old a0");
    WriteFile(dir / "b0", "old b0");
    PtyProcess& p1 = Start(one, dir);
    ASSERT_TRUE(p1.waitForText(Row("a0", Question))) << p1.describe();
    PtyProcess& p2 = Start(two, dir);
    ASSERT_TRUE(p2.waitForText(Row("b0", Question))) << p2.describe();
    EXPECT_EQ(TextOf(dir / ListName), ListOf(second));

    PtyProcess& early = firstEndsFirst ? p1 : p2;
    PtyProcess& late = firstEndsFirst ? p2 : p1;
    early.typeKeys("y");
    EXPECT_EQ(early.waitForExit(), Exited(0)) << early.describe();
    EXPECT_TRUE(early.waitForText("All files OK !")) << early.describe();
    if (firstEndsFirst)  // the second run's list stays where it is
      EXPECT_EQ(TextOf(dir / ListName), ListOf(second));
    else
      EXPECT_FALSE(fs::exists(dir / ListName));
    late.typeKeys("y");
    EXPECT_EQ(late.waitForExit(), Exited(0)) << late.describe();
    EXPECT_TRUE(late.waitForText("All files OK !")) << late.describe();

    for (const auto& files : {first, second})
      for (const FileContent& f : files) EXPECT_EQ(TextOf(dir / f.name), std::string(f.data.begin(), f.data.end()));
    EXPECT_EQ(DirNames(dir), (std::set<std::string>{"a0", "a1", "a2", "b0", "b1"}));
  }
}

// A second run that comes and goes while the first is still writing its
// list (stopped there) takes the list file's name and removes its own list
// at its end; the first reads back the list it wrote all the same, and its
// first question is about its own first entry.
TEST_F(Environment, SecondRunWhileTheFirstWritesItsList) {
  // A directory large enough that writing its list can be caught halfway.
  std::vector<FileContent> first = {File("a0", "first a0")};
  for (int i = 1; i < 65535; ++i) {
    std::string number = std::to_string(i);
    first.push_back(File(std::string(255 - number.size(), 'p') + number, ""));
  }
  const std::vector<FileContent> second = {File("b0", "second b0"), File("b1", "second b1")};
  const size_t fullList = ListOf(first).size();
  const fs::path one = makeSfx(BuildLiteralContainer(first), "one.sfx");
  const fs::path two = makeSfx(BuildLiteralContainer(second), "two.sfx");

  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ASSERT_LE(attempt, 10) << "the first run was never caught while it wrote its list";
    const fs::path dir = workDir() / ("try" + std::to_string(attempt));
    fs::create_directories(dir);
    WriteFile(dir / "a0", "old a0");
    PtyProcess& p1 = Start(one, dir);
    auto halfway = [&] {
      std::error_code ec;
      const uintmax_t size = fs::file_size(dir / ListName, ec);
      return !ec && size > 0 && size < fullList;
    };
    ASSERT_TRUE(WaitFor([&] { return halfway() || Ended(p1.pid()); })) << p1.describe();
    ::kill(p1.pid(), SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return ProcessState(p1.pid()) == 'T'; })) << p1.describe();
    if (!halfway()) {  // too late: the list was complete
      p1.kill();
      continue;
    }

    PtyProcess& p2 = Start(two, dir);
    EXPECT_EQ(p2.waitForExit(), Exited(0)) << p2.describe();
    EXPECT_TRUE(p2.waitForText("All files OK !")) << p2.describe();
    EXPECT_FALSE(fs::exists(dir / ListName));

    ::kill(p1.pid(), SIGCONT);
    ASSERT_TRUE(p1.waitForText(Row("a0", Question), std::chrono::seconds(60))) << p1.describe();
    ::kill(p1.pid(), SIGTERM);
    EXPECT_EQ(p1.waitForExit(), Signaled(SIGTERM)) << p1.describe();
    EXPECT_EQ(TextOf(dir / "a0"), "old a0");
    EXPECT_EQ(TextOf(dir / "b0"), "second b0");
    EXPECT_EQ(TextOf(dir / "b1"), "second b1");
    RecordProperty("attempts", attempt);
    return;
  }
}

// ---- A list file of another user in a shared folder ---------------------------------------

// A folder every user may write to, sticky as /tmp is: a list file left
// there by another user cannot be replaced. The run ends with the run-time
// error report on standard output as ever, and standard error says in words
// what failed, naming the file and its owner.
TEST_F(Environment, ListFileOfAnotherUserInAStickyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "two users are needed: run the tests as root";
  const fs::path shared = workDir().parent_path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  const fs::path sfx = makeSfx(BuildLiteralContainer({File("a.txt", "never written")}));
  uid_t unknown = 4242;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  struct Case {
    uid_t owner;
    std::string says;
  } cases[] = {
      {0, "user '" + std::string(::getpwuid(0)->pw_name) + "'"},
      {unknown, "user " + std::to_string(unknown)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("owner " + std::to_string(c.owner));
    WriteFile(shared / ListName, "another user's list\r\n");
    ASSERT_EQ(::chown((shared / ListName).c_str(), c.owner, c.owner), 0);
    RunOptions options;
    options.unprivileged = true;
    PtyProcess& p = Start(sfx, shared, options);
    EXPECT_EQ(p.waitForExit(), Exited(5)) << p.describe();
    EXPECT_TRUE(IsRunTimeErrorReport(p.stdoutText(), 5)) << p.stdoutText();
    EXPECT_EQ(p.stderrText(), "cannot create 'qrx3tmp.$$$' in this folder: it belongs to " + c.says + "\n");
    EXPECT_EQ(TextOf(shared / ListName), "another user's list\r\n");
    EXPECT_EQ(DirNames(shared), std::set<std::string>{ListName});
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
  }
}

// Without a terminal, with standard error on standard output as 2>&1 makes
// it: the row that was being built when the error struck comes first, then
// the report, then the line that says what failed.
TEST_F(Environment, WithoutATerminalTheRowComesBeforeTheReport) {
  const std::vector<FileContent> files = {File("first", "the first"), File("big", std::string(20000, 'b'))};
  WriteFile(work("first"), "old");
  RunOptions options;
  options.controllingTty = false;
  options.stdinFrom = StdinFrom::Bytes;
  options.stdinBytes = "\ra";  // start, then Always yes
  options.stderrToStdout = true;
  options.fileSizeLimit = 10000;  // big's writes fail half way, as on a full disk
  PtyProcess& p = launch(makeSfx(BuildLiteralContainer(files)), options);
  ASSERT_EQ(p.waitForExit(), Exited(101)) << p.describe();
  const std::string out = p.stdoutText();
  const std::string rows = Row("first", "Done !") + "\nbig";
  const size_t at = out.find(rows);
  ASSERT_NE(at, std::string::npos) << out;
  const size_t report = out.find("Run time error", at);
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_EQ(out.find('\n', at + rows.size()), report - 1) << out;  // big's row, then the report
  const std::string rest = out.substr(report);
  const size_t reportLength = std::string("Run time error  101 at 0x12345678\r\n").size();
  EXPECT_TRUE(IsRunTimeErrorReport(rest.substr(0, reportLength), 101)) << out;
  EXPECT_EQ(rest.substr(std::min(reportLength, rest.size())).rfind("cannot write 'big': ", 0), 0u) << out;
  EXPECT_EQ(TextOf(work("first")), "the first");
  EXPECT_FALSE(fs::exists(work("big")));
}

// ---- Closed standard descriptors ---------------------------------------------------------

// Started with standard descriptors closed, the stub gives them /dev/null
// before it opens anything, so no file it opens takes their numbers: the
// rows it writes without a terminal, and the report of a run-time error,
// never land in the list file or an extracted file.
TEST_F(Environment, ClosedStandardDescriptorsNeverBecomeFiles) {
  const std::string big(20000, 'b');
  const std::vector<FileContent> good = {File("one.txt", "one"), File("big.bin", big), File("empty", "")};
  const std::vector<FileContent> failing = {File("first", "the first"), File("big", std::string(20000, 'b'))};
  struct Case {
    const char* what;
    bool tty;
    std::vector<int> closed;
    const std::vector<FileContent>& files;
  } cases[] = {
      {"no terminal, 1 and 2 closed", false, {1, 2}, good},
      {"a terminal, 0, 1 and 2 closed", true, {0, 1, 2}, good},
      {"a terminal, 0, 1 and 2 closed, a run-time error", true, {0, 1, 2}, failing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool fails = &c.files == &failing;
    const fs::path dir = workDir().parent_path() / c.what;
    fs::create_directories(dir);
    RunOptions options;
    if (fails) {
      WriteFile(dir / "first", "old");
      options.fileSizeLimit = 10000;  // big's writes fail half way, as on a full disk
    }
    options.cwd = dir;
    options.controllingTty = c.tty;
    options.closedDescriptors = c.closed;
    if (!c.tty) {
      options.stdinFrom = StdinFrom::Bytes;
      options.stdinBytes = "\r";
    }
    PtyProcess& p = launch(fs::absolute(workDir() / makeSfx(BuildLiteralContainer(c.files))), options);
    if (c.tty) {
      ASSERT_TRUE(p.waitForText(StartPrompt)) << p.describe();
      p.typeKeys(fails ? "\ra" : "\r");
    }
    EXPECT_EQ(p.waitForExit(), Exited(fails ? 101 : 0)) << p.describe();
    if (fails) {
      EXPECT_EQ(TextOf(dir / "first"), "the first");
      EXPECT_EQ(TextOf(dir / ListName), ListOf(failing));
      EXPECT_EQ(DirNames(dir), (std::set<std::string>{"first", ListName}));
    } else {
      for (const FileContent& f : c.files)
        EXPECT_EQ(TextOf(dir / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
      EXPECT_EQ(DirNames(dir), (std::set<std::string>{"one.txt", "big.bin", "empty"}));
    }
  }
}

// ---- A terminal nobody reads ----------------------------------------------------------------

// The terminal takes no more output (nobody reads it; its buffer is full,
// so the stub waits in a write): an end signal still ends the run, the exit
// status tells the signal, and the terminal modes are given back.
TEST_F(Environment, EndSignalWhileNobodyReadsTheTerminal) {
  std::vector<FileContent> files;
  for (int i = 0; i < 20000; ++i) files.push_back(File("../refused" + std::to_string(i), ""));
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    PtyProcess& p = Start(makeSfx(BuildLiteralContainer(files)), workDir());
    ASSERT_TRUE(WaitFor([&] { return BlockedInWrite(p.pid()) || Ended(p.pid()); }, std::chrono::seconds(60)))
        << p.describe();
    ASSERT_FALSE(Ended(p.pid())) << "the run ended before the terminal was full\n" << p.describe();
    ::kill(p.pid(), signal);
    EXPECT_EQ(p.waitForExitUnread(std::chrono::seconds(60)), Signaled(signal)) << p.describe();
    EXPECT_TRUE(IsCookedMode(p.termiosNow()));
    EXPECT_EQ(p.stdoutText(), "");
  }
}

}  // namespace
}  // namespace qrx::e2e
