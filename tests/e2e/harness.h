// End-to-end test harness: runs a real program under a pseudo-terminal of
// 80x25, with a libvterm terminal emulator reading everything the program
// shows and answering its queries (the cursor position report), keys typed
// into the terminal, and standard output and standard error caught in files
// of their own.
//
// Rows and columns count from 1, as on the extractor's screen.
//
// Every wait has a generous timeout that only guards against a hang; a test
// never depends on how fast something happens.
#ifndef QRX_TESTS_E2E_HARNESS_H
#define QRX_TESTS_E2E_HARNESS_H

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qrx::e2e {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds DefaultTimeout = 10s;

// How a child ended.
struct ExitStatus {
  enum Kind { Running, Exited, Signaled, TimedOut } kind = Running;
  int value = 0;  // the exit code, or the signal number
  bool operator==(const ExitStatus&) const = default;
};
inline ExitStatus Exited(int code) { return {ExitStatus::Exited, code}; }
inline ExitStatus Signaled(int signal) { return {ExitStatus::Signaled, signal}; }
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// The foreground colour of one cell.
struct CellColour {
  bool isDefault = true;       // the terminal's default foreground
  int index = -1;              // palette index when the colour was set by index, else -1
  uint8_t r = 0, g = 0, b = 0; // the colour as RGB, whichever way it was set
};

struct CursorPos {
  int row = 0, column = 0;
  bool operator==(const CursorPos&) const = default;
};
std::ostream& operator<<(std::ostream& out, const CursorPos& pos);

enum class StdinFrom {
  Pty,      // the terminal (only with a controlling terminal)
  Bytes,    // a file holding RunOptions::stdinBytes
  DevNull,  // /dev/null
};

struct RunOptions {
  std::vector<std::string> args;                 // arguments after argv[0]
  std::optional<std::string> argv0;              // default: the program path as given
  std::vector<std::string> env = {"TERM=xterm"}; // the child's whole environment
  std::filesystem::path cwd;                     // default: the harness's current directory
  // Where the stdout and stderr files go; default: a temporary directory of
  // the process's own, removed with it.
  std::filesystem::path ioDir;
  // false: the child runs in a session of its own with no terminal at all
  // (no pty is made; nothing appears on the screen).
  bool controllingTty = true;
  StdinFrom stdinFrom = StdinFrom::Pty;  // must not be Pty without a terminal
  std::string stdinBytes;
  int columns = 80, rows = 25;
  // When the harness runs as root: the child runs as nobody (65534:65534),
  // so that file modes count (root may write to read-only files). The
  // program and its working directory must be reachable for that user;
  // E2eTest::launch sees to the work directory.
  bool unprivileged = false;
  // Standard error goes into the stdout file too (as 2>&1 does), so that
  // the order of the two shows; stderrText() is then empty.
  bool stderrToStdout = false;
  // Of descriptors 0, 1 and 2, those the child starts with closed.
  std::vector<int> closedDescriptors;
  // The largest file the child may write (RLIMIT_FSIZE), with SIGXFSZ
  // ignored: a write past it fails (EFBIG) as one on a full disk does.
  std::optional<uint64_t> fileSizeLimit;
  // The program runs as a job of a shell (only with a terminal): the child
  // leads the session and plays the shell, the program is its child in a
  // process group of its own in the terminal's foreground, so the keys
  // Ctrl-C and Ctrl-Z reach the program alone. When the program stops, the
  // child writes a shell's "Stopped" lines to the terminal and stops too
  // (waitForStop); continueRun() continues it, and it the program. The
  // child ends as the program did.
  bool asJob = false;
};

// One program run under a pseudo-terminal. Not copyable. The destructor
// kills (SIGKILL) and reaps a child that is still running.
class PtyProcess {
 public:
  PtyProcess();
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Starts the program. Throws std::runtime_error when it cannot be started
  // (the error of execve included). Only once per object.
  void start(const std::filesystem::path& program, RunOptions options = {});

  // Writes the bytes to the terminal as typed keys (one write, so that an
  // escape sequence such as F7 "\x1b[18~" arrives in one piece). Keys typed
  // ahead wait in the terminal; keys typed after the end are lost.
  void typeKeys(std::string_view bytes);

  // Waits until the text stands anywhere on the screen or in the lines that
  // scrolled off it (within one row; UTF-8; blanks count, so a text with
  // trailing blanks matches a row that goes on blank). False on timeout or
  // when the program ended without showing it.
  bool waitForText(std::string_view text, std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits until the predicate holds, reading the terminal meanwhile; false
  // on timeout or when the program ended and its output is all read.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits for the end of the program and reads all its terminal output. On
  // timeout the child is killed and TimedOut is returned.
  ExitStatus waitForExit(std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits for the end of the program without reading the terminal: what it
  // writes stays in the pseudo-terminal, which blocks its writes once full
  // (a terminal nobody reads). On timeout the child is killed and TimedOut
  // is returned.
  ExitStatus waitForExitUnread(std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits until the child stops (SIGSTOP, SIGTSTP...), reading the terminal
  // meanwhile; false on timeout or when it ended instead.
  bool waitForStop(std::chrono::milliseconds timeout = DefaultTimeout);
  void continueRun();  // SIGCONT to the child
  ExitStatus status() const { return status_; }
  bool running() const { return pid_ > 0 && status_.kind == ExitStatus::Running; }
  void kill();  // SIGKILL and reap; nothing when not running

  // ---- The screen, as the terminal emulator holds it ----
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::string screenRow(int row) const;  // UTF-8, trailing blanks trimmed
  std::string fullRow(int row) const;    // UTF-8, all columns
  // All rows joined by '\n', trailing blanks trimmed, trailing empty rows dropped.
  std::string screenText() const;
  // The rows that scrolled off the top, oldest first, then the screen rows.
  std::vector<std::string> transcript() const;
  std::string cellText(int row, int column) const;  // one cell as UTF-8 ("" for an empty cell)
  CursorPos cursor() const;
  CellColour foreground(int row, int column) const;
  // Light red: palette index 9 (SGR 91), or its RGB value.
  bool isLightRed(int row, int column) const;

  // ---- What the program sent and left ----
  const std::string& terminalBytes() const { return output_; }  // everything read from the pty
  std::string stdoutText() const;
  std::string stderrText() const;

  // ---- The terminal's modes ----
  // As the pty was made, before the child started.
  const termios& termiosAtStart() const { return termiosStart_; }
  // As they stand now (read through the master; also after the child has
  // ended). Throws when there is no terminal.
  termios termiosNow() const;

  pid_t pid() const { return pid_; }

  // A description for failure messages: status, screen, stdout, stderr.
  std::string describe() const;

 private:
  struct Vt;
  // Reads what the terminal has within `wait` and checks the child; returns
  // false when nothing more can ever arrive.
  bool pump(std::chrono::milliseconds wait);
  void feed(const char* bytes, size_t length);
  void reap(bool block);
  bool finished() const;

  std::unique_ptr<Vt> vt_;
  int rows_ = 25, columns_ = 80;
  int master_ = -1;
  bool masterEof_ = true;
  pid_t pid_ = -1;
  ExitStatus status_;
  std::string output_;
  termios termiosStart_{};
  std::filesystem::path stdoutPath_, stderrPath_;
  std::filesystem::path ownIoDir_;  // removed by the destructor
};

// True unless the terminal's autowrap was switched off (DECAWM) and not on
// again after that.
bool AutowrapLeftOn(std::string_view terminalBytes);

// True when the termios has the modes of a normal interactive terminal:
// echo, canonical input and signal keys on.
bool IsCookedMode(const termios& t);

// The run-time error report on standard output: exactly "Run time error  "
// N " at 0x" and eight upper-case hex digits, CR LF.
bool IsRunTimeErrorReport(std::string_view stdoutText, int errorNumber);
// What follows it on standard error: at most nine lines "  0x" and eight
// upper-case hex digits (LF or CR LF), nothing else.
bool IsCallerTrace(std::string_view stderrText);

// ---- Files and the extractor ---------------------------------------------

// The sealed extractor stub (build/bin/qrxsfx) and its bytes.
std::filesystem::path StubPath();
const std::vector<uint8_t>& StubBytes();

std::string FileText(const std::filesystem::path& path);  // the whole file; throws when unreadable
std::vector<uint8_t> FileBytes(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::set<std::string> DirNames(const std::filesystem::path& dir);  // names in the directory

// A test with a fresh temporary directory:
//   <root>/work  the current directory of every program it starts
//   <root>/io    their stdout and stderr files
// The root is removed after the test, unless the test failed and the
// environment variable QRX_E2E_KEEP is set (to anything but "0"); its path
// is then printed. On failure the screens and outputs of all programs the
// test started are printed.
class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& workDir() const { return work_; }
  std::filesystem::path work(const std::string& name) const { return work_ / name; }

  // Starts a program in the work directory (unless options.cwd is given),
  // with its outputs in the io directory. The process lives until the end
  // of the test.
  PtyProcess& launch(const std::filesystem::path& program, RunOptions options = {});

  // Writes the stub followed by the container as workDir()/name, with the
  // mode given, and returns the path relative to the work directory
  // ("./name"), as a user would start it.
  std::filesystem::path makeSfx(std::span<const uint8_t> container, const std::string& name = "x",
                                std::filesystem::perms mode = std::filesystem::perms(0755));

  // launch(makeSfx(container)), waiting until the start prompt is shown;
  // fails the test (ADD_FAILURE) when it is not.
  PtyProcess& startSfx(std::span<const uint8_t> container, RunOptions options = {});

 private:
  std::filesystem::path root_, work_, io_;
  std::vector<std::unique_ptr<PtyProcess>> processes_;
};

// The start prompt of the extractor.
inline constexpr std::string_view StartPrompt = "Press almost any key to start extraction,  or ESC to quit !";

}  // namespace qrx::e2e

#endif
