// The Linux console, keyboard and process ends, each run in a child process:
// on a fresh pseudo-terminal as its controlling terminal (standard output
// and standard error are pipes, so the screen must go to /dev/tty), or with
// no controlling terminal at all.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_failure.h"
#include "platform/posix/posix_files.h"

namespace {

// ---- In the child ------------------------------------------------------------

void Write(const std::string& text) {
  IoCheck(ConsoleWrite(reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size())));
}

// A line on standard output, for the parent to check.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (write(STDOUT_FILENO, line, size_t(n)) != n) _exit(98);
}

void ReportKeys(int count) {
  for (int i = 0; i < count; ++i) {
    uint8_t key = 0;
    const int error = KeyRead(&key);
    Report(error ? "E%d " : "%d ", error ? error : key);
  }
  Report("\n");
}

// ---- In the parent -----------------------------------------------------------

struct Outcome {
  int Status = -1;
  std::string Tty, Out, Err;
};

std::string Drain(int fd) {
  std::string s;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) s.append(buffer, size_t(n));
  return s;
}

int WaitChild(pid_t pid) {
  int status = -1;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "child did not end";
  return -1;
}

// The master side of the child's terminal.
class Terminal {
 public:
  explicit Terminal(int master) : master_(master) {}

  // Reads until `needle` has come behind what was expected before.
  bool Expect(const std::string& needle, int timeoutMs = 3000) {
    for (int waited = 0;; waited += 10) {
      const size_t at = seen_.find(needle, mark_);
      if (at != std::string::npos) {
        mark_ = at + needle.size();
        return true;
      }
      if (waited >= timeoutMs) return false;
      Pump(10);
    }
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void Pump(int ms) {
    struct pollfd p = {master_, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, ms) > 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen_.append(buffer, size_t(n));
      ms = 0;
    }
  }
  const std::string& Seen() const { return seen_; }

 private:
  int master_;
  std::string seen_;
  size_t mark_ = 0;
};

struct TerminalRun : Outcome {
  struct termios ModesBefore, ModesAfter;
};

// `body` runs in a child on a pseudo-terminal of 10 rows (90 columns unless
// told: wider than the 80 columns the screen has at least), `drive` in the
// parent.
TerminalRun RunOnTerminal(const std::function<void()>& body, const std::function<void(Terminal&, pid_t)>& drive,
                          unsigned short columns = 90) {
  TerminalRun run;
  int master, slave;
  struct winsize size = {10, columns, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty";
    return run;
  }
  tcgetattr(slave, &run.ModesBefore);
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {master, slave, null, out[0], out[1], err[0], err[1]}) close(fd);
    body();
    _exit(99);
  }
  close(out[1]);
  close(err[1]);
  Terminal terminal(master);
  drive(terminal, pid);
  run.Status = WaitChild(pid);
  terminal.Pump(50);
  run.Tty = terminal.Seen();
  run.Out = Drain(out[0]);
  run.Err = Drain(err[0]);
  tcgetattr(slave, &run.ModesAfter);
  for (int fd : {master, slave, out[0], err[0]}) close(fd);
  return run;
}

// `body` runs in a child without a controlling terminal, `input` on its
// standard input.
Outcome RunWithoutTerminal(const std::function<void()>& body, const std::string& input) {
  Outcome run;
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    body();
    _exit(99);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  EXPECT_EQ(write(in[1], input.data(), input.size()), ssize_t(input.size()));
  close(in[1]);
  run.Status = WaitChild(pid);
  run.Out = Drain(out[0]);
  run.Err = Drain(err[0]);
  close(out[0]);
  close(err[0]);
  return run;
}

bool ModesEqual(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

TEST(ConsoleLinux, TerminalScreenKeysAndRestore) {
  const TerminalRun run = RunOnTerminal(
      [] {
        ConsoleInit();
        Report("at %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        Write("ABCDEFGHIJKL");  // from column 80 of 90: K fills the last column
        Report("wrapped %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        Write(std::string("\x1b[31m\r\n\x00\xe1", 9));
        IoCheck(ConsoleGotoXY(3, 4));
        IoCheck(ConsoleGotoXY(91, 1));  // off the screen: nothing
        IoCheck(ConsoleGotoXY(1, 11));
        IoCheck(ConsoleClearEol());
        IoCheck(ConsoleTextColor(ColourLightRed));
        Write("red");
        IoCheck(ConsoleTextColor(ColourLightGrey));
        IoCheck(ConsoleLineEnd());
        Report("moved %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        ReportKeys(5);
        Halt(0);
      },
      [](Terminal& t, pid_t) {
        ASSERT_TRUE(t.Expect("\x1b[6n"));
        t.Send("q\x1b[5;80R");  // a key typed ahead of the report
        ASSERT_TRUE(t.Expect("\x1b[5;80H"));
        t.Send("\x1b[15~\x01\r");  // (Ctrl-C would be the interrupt)
      });
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 0) << run.Status;
  EXPECT_EQ(run.Out,
            "at 80 5\n"
            "wrapped 2 6\n"
            "moved 1 5\n"
            "113 0 63 1 13 \n");
  EXPECT_EQ(run.Err, "");
  const std::string expected =
      "\x1b[6n\x1b[5;80H"
      "ABCDEFGHIJK\r\nL"
      "\xe2\x86\x90[31m\xe2\x99\xaa\xe2\x97\x99 \xc3\x9f"  // ESC, CR, LF, NUL, 0xE1 as glyphs
      "\x1b[4;3H"
      "\x1b[K\x1b[91mred\x1b[37m\r\n"
      "\x1b[0m\x1b[?25h";
  EXPECT_EQ(run.Tty, expected);
  EXPECT_TRUE(ModesEqual(run.ModesBefore, run.ModesAfter));
}

TEST(ConsoleLinux, NoReportFallsBackToLastRowAndSignalRestores) {
  const TerminalRun run = RunOnTerminal(
      [] {
        ConsoleInit();
        Report("at %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        uint8_t key;
        KeyRead(&key);  // waits until the signal ends the run
        _exit(97);
      },
      [](Terminal& t, pid_t pid) {
        ASSERT_TRUE(t.Expect("\x1b[6n"));
        ASSERT_TRUE(t.Expect("\x1b[10;1H"));  // after the wait for a report
        usleep(50000);
        kill(pid, SIGTERM);
      });
  EXPECT_TRUE(WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == SIGTERM) << run.Status;
  EXPECT_EQ(run.Out, "at 1 10\n");
  EXPECT_EQ(run.Tty, "\x1b[6n\x1b[10;1H\x1b[?25h");
  EXPECT_TRUE(ModesEqual(run.ModesBefore, run.ModesAfter));
}

// A terminal narrower than 80 columns: the screen stays 80 wide, the
// terminal's autowrap is off while the run lasts, nothing beyond its last
// column is sent (a clear there neither), and the end by a signal turns
// autowrap back on.
TEST(ConsoleLinux, NarrowTerminalCutsRowsAndRestoresAutowrap) {
  const TerminalRun run = RunOnTerminal(
      [] {
        ConsoleInit();
        Write("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        Report("at %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        IoCheck(ConsoleClearEol());
        IoCheck(ConsoleGotoXY(79, 2));
        Write("yz");  // fills column 80: the row ends as on an 80-column screen
        Report("at %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        IoCheck(ConsoleGotoXY(19, 3));
        Write("st");
        IoCheck(ConsoleClearEol());
        uint8_t key;
        KeyRead(&key);  // waits until the signal ends the run
        _exit(97);
      },
      [](Terminal& t, pid_t pid) {
        ASSERT_TRUE(t.Expect("\x1b[6n"));
        t.Send("\x1b[1;1R");
        ASSERT_TRUE(t.Expect("\x1b[3;19H"));
        usleep(50000);
        kill(pid, SIGTERM);
      },
      20);
  EXPECT_TRUE(WIFSIGNALED(run.Status) && WTERMSIG(run.Status) == SIGTERM) << run.Status;
  EXPECT_EQ(run.Out, "at 27 1\nat 1 3\n");
  EXPECT_EQ(run.Tty,
            "\x1b[?7l\x1b[6n\x1b[1;1H"
            "ABCDEFGHIJKLMNOPQRST"
            "\x1b[2;79H\r\n"
            "\x1b[3;19Hst"
            "\x1b[?25h\x1b[?7h");
  EXPECT_TRUE(ModesEqual(run.ModesBefore, run.ModesAfter));
}

TEST(ConsoleLinux, RunErrorReportOnStandardOutput) {
  const TerminalRun run = RunOnTerminal(
      [] {
        ConsoleInit();
        IoCheck(ConsoleTextColor(ColourLightRed));
        RunError(150, 0x1234ABCD);
      },
      [](Terminal& t, pid_t) {
        ASSERT_TRUE(t.Expect("\x1b[6n"));
        t.Send("\x1b[1;1R");
      });
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 150) << run.Status;
  EXPECT_EQ(run.Out, "Run time error  150 at 0x1234ABCD\r\n");
  EXPECT_EQ(run.Tty, "\x1b[6n\x1b[1;1H\x1b[91m\x1b[0m\x1b[?25h");
  EXPECT_TRUE(ModesEqual(run.ModesBefore, run.ModesAfter));
}

TEST(ConsoleLinux, WithoutTerminalRowsGoToStandardError) {
  const Outcome run = RunWithoutTerminal(
      [] {
        ConsoleInit();
        Report("at %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        Write("Hello \x01  ");
        IoCheck(ConsoleLineEnd());
        IoCheck(ConsoleLineEnd());
        Write(std::string(85, 'x'));  // 80 fill the row and wrap
        Report("then %d %d\n", ConsoleWhereX(), ConsoleWhereY());
        ReportKeys(6);
        Halt(7);  // the unfinished row is written out
      },
      "a\x1b[A\x1b");
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 7) << run.Status;
  EXPECT_EQ(run.Out, "at 1 25\nthen 6 25\n97 0 72 27 E100 E100 \n");
  EXPECT_EQ(run.Err, "Hello \xe2\x98\xba\n\n" + std::string(80, 'x') + "\nxxxxx\n");
}

TEST(ConsoleLinux, WithoutTerminalIoCheckNamesItsCaller) {
  const Outcome run = RunWithoutTerminal(
      [] {
        ConsoleInit();
        IoCheck(0);
        IoCheck(2);
      },
      "");
  EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == 2) << run.Status;
  const std::string head = "Run time error  2 at 0x";
  EXPECT_TRUE(run.Out.size() == head.size() + 10 && run.Out.starts_with(head) &&
              run.Out.find_first_not_of("0123456789ABCDEF", head.size()) == head.size() + 8 &&
              run.Out.ends_with("\r\n"))
      << run.Out;
  EXPECT_EQ(run.Err, "");  // nothing was on the screen's current row
}

// After the report on standard output, one line on standard error says in
// words what failed, when the file services recorded the failure that gave
// the error; without a terminal the row that was being built comes first.
TEST(ConsoleLinux, RunErrorSaysInWordsWhatFailed) {
  const struct {
    const char* What;
    void (*Body)();
    int Error;
    const char* Err;
  } cases[] = {
      {"a recorded failure",
       [] {
         PlatformFile f{};
         Write("partial row");
         IoCheck(PosixOpenRead(&f, "no-such-file"));
       },
       2, "partial row\ncannot open 'no-such-file': no such file\n"},
      {"control bytes in the name",
       [] { IoCheck(PosixErase("bad\x1b[2J\x7Fname")); }, 2,
       "cannot erase 'bad?[2J?name' in this folder: no such file\n"},
      {"a reason without words", [] { IoCheck(PosixFail(PosixWriting, nullptr, EBUSY)); }, 5,
       "cannot write: system error 16\n"},
      {"a failure a passed check dealt with",
       [] {
         PlatformFile f{};
         (void)PosixOpenRead(&f, "no-such-file");
         IoCheck(0);
         IoCheck(2);
       },
       2, ""},
      {"a failure that gave another error",
       [] {
         PlatformFile f{};
         (void)PosixOpenRead(&f, "no-such-file");
         IoCheck(100);
       },
       100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const Outcome run = RunWithoutTerminal(
        [&] {
          ConsoleInit();
          IoCheck(0);  // nothing recorded before this run
          c.Body();
        },
        "");
    EXPECT_TRUE(WIFEXITED(run.Status) && WEXITSTATUS(run.Status) == c.Error) << run.Status;
    EXPECT_TRUE(run.Out.starts_with("Run time error  " + std::to_string(c.Error) + " at 0x")) << run.Out;
    EXPECT_EQ(run.Err, c.Err);
  }
}

}  // namespace
