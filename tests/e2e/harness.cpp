/*
 * Runs a program under a pseudo-terminal and lets tests see what a user at that terminal would
 * see. PtyProcess::start forks the program, and its standard output and error go to files while
 * the terminal side stays in the parent as the pty master. The waiting calls loop over pump, which
 * reads the master and hands the bytes to feed; feed keeps them raw and also drives a libvterm
 * screen that the row, cell, colour and cursor queries read. The screen therefore moves on only
 * while something pumps, and reap records the exit status once. E2eTest adds temporary folders,
 * builds archives and owns the started processes until TearDown.
 */
#include "harness.h"

#include "archive/container_writer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern "C" {
#include <vterm.h>
}

#ifndef QRX_STUB_PATH
#error "QRX_STUB_PATH must name the sealed stub"
#endif

namespace qrx::e2e {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Appends one code point as one to four UTF-8 bytes. For example 0x2190 takes the three-byte
// branch and gives E2 86 90: the top 4 bits, then two groups of 6.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Cells of one row as UTF-8, an empty cell as a blank.
std::string RowText(const VTermScreenCell* cells, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const VTermScreenCell& cell = cells[i];
    if (cell.chars[0] == uint32_t(-1)) continue;  // right half of a wide character
    if (cell.chars[0] == 0) {
      text += ' ';
    } else {
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k) AppendUtf8(text, cell.chars[k]);
    }
    // A cell of width 2 also takes the next column, so that column is stepped over and the text
    // has fewer characters than the row has columns.
    if (cell.width == 2) ++i;
  }
  return text;
}

// For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so everything
// is erased. An empty text stays empty.
std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Writes all bytes to the non-blocking pty master. False when no one holds
// the terminal any more (EIO): the bytes are lost, as keys typed into a
// terminal whose program has ended are.
bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // The terminal's input buffer is full. The result of poll is not needed, since the next
      // write finds out again; the wait just keeps the loop from spinning.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno == EIO) {
      return false;
    } else {
      ThrowErrno("writing to the terminal");
    }
  }
  return true;
}

// Makes control bytes visible in failure messages: ESC becomes \x1B, and a line feed is shown as
// \n followed by a real line break so that long output stays readable. Bytes from 0x80 up pass
// unchanged.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Shared by every PtyProcess of this test program, so runs that write to the same ioDir get
// different file names: run1.stdout, run2.stdout and so on.
std::atomic<unsigned> RunCounter{0};

fs::path MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, which is why the name is
  // then copied into a writable buffer with its own terminating zero.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) ThrowErrno("mkdtemp " + templ);
  return fs::path(name.data());
}

// Close-on-exec keeps these descriptors out of the started program; it sees just the copies that
// dup2 makes in start, because dup2 does not carry the flag over. The mode matters only with
// O_CREAT.
int OpenCloexec(const fs::path& path, int flags, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) ThrowErrno("open " + path.string());
  return fd;
}

// Used as user and group id alike. launch gives the work folder to this id and the child in start
// switches to it, so both must use the same value.
constexpr uid_t NobodyId = 65534;

}  // namespace

// ---- ExitStatus, CursorPos -------------------------------------------------

std::ostream& operator<<(std::ostream& out, const ExitStatus& s) {
  switch (s.kind) {
    case ExitStatus::Running: return out << "still running";
    case ExitStatus::Exited: return out << "exit code " << s.value;
    case ExitStatus::Signaled: return out << "killed by signal " << s.value << " (" << strsignal(s.value) << ")";
    case ExitStatus::TimedOut: return out << "timed out (killed)";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const CursorPos& p) {
  return out << "row " << p.row << ", column " << p.column;
}

// All three flags must be set; a program that leaves just ECHO off at its end already makes this
// false.
bool IsCookedMode(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG)) == (ECHO | ICANON | ISIG);
}

// ---- The terminal emulator ---------------------------------------------------

struct PtyProcess::Vt {
  // This is the one libvterm object to free: screen and state belong to it and go with it in
  // vterm_free.
  VTerm* term = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  std::vector<std::string> scrolled;  // rows that left the top of the screen, untrimmed
  int master = -1;                    // where the terminal's answers go

  Vt(int rows, int columns) {
    term = vterm_new(rows, columns);
    if (!term) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(term, 1);
    // libvterm keeps this pointer for its callbacks, so a Vt must not move after construction;
    // PtyProcess holds it through a unique_ptr.
    vterm_output_set_callback(term, &Vt::OnOutput, this);
    screen = vterm_obtain_screen(term);
    state = vterm_obtain_state(term);
    // Static because libvterm stores the pointer to the table, not a copy, and the table has to
    // outlive the constructor.
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.sb_pushline = &Vt::OnPushLine;
      return c;
    }();
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Vt() { vterm_free(term); }

  // The terminal's answers to queries (such as the cursor position report
  // for ESC [ 6 n) go back to the program as typed input.
  static void OnOutput(const char* s, size_t len, void* user) {
    // Reached from inside vterm_input_write, that is, while feed runs. Without a terminal master
    // stays -1 and the answer is dropped.
    auto* self = static_cast<Vt*>(user);
    try {
      if (self->master >= 0) WriteAll(self->master, s, len);
    } catch (const std::exception& e) {  // never through libvterm
      std::fprintf(stderr, "harness: the terminal's answer was lost: %s\n", e.what());
    }
  }
  static int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
    // The row is saved as text at once, since the cells are valid only during the call. Returning
    // 1 tells libvterm that the row was taken.
    static_cast<Vt*>(user)->scrolled.push_back(RowText(cells, cols));
    return 1;
  }

  // Rows and columns count from 1 here and from 0 in libvterm: cell(1, 1) reads position {0, 0}.
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
};

// ---- PtyProcess --------------------------------------------------------------

PtyProcess::PtyProcess() = default;

PtyProcess::~PtyProcess() {
  // The kill comes before the close because it asks the master for the foreground group. The
  // folder is removed last, and just when start made it itself; an ioDir given by the caller
  // stays.
  kill();
  if (master_ >= 0) ::close(master_);
  if (!ownIoDir_.empty()) {
    std::error_code ignored;
    fs::remove_all(ownIoDir_, ignored);
  }
}

// Returns once the program's execve has succeeded, and throws when a step before it failed. The
// parent prepares files, terminal and argument arrays, the child sets up session, descriptors,
// limits and user, and a pipe carries a failure back.
void PtyProcess::start(const fs::path& program, RunOptions o) {
  // One object serves one run. Testing vt_ as well also refuses a second call after a start that
  // threw halfway, when pid_ is still unset.
  if (pid_ > 0 || vt_) throw std::logic_error("PtyProcess::start called twice");
  if (!o.controllingTty && o.stdinFrom == StdinFrom::Pty)
    throw std::logic_error("stdin cannot be the terminal when there is none");
  rows_ = o.rows;
  columns_ = o.columns;
  vt_ = std::make_unique<Vt>(rows_, columns_);

  fs::path io = o.ioDir;
  if (io.empty()) io = ownIoDir_ = MakeTempDir("qrx-io-");
  std::string stem = "run" + std::to_string(++RunCounter);
  stdoutPath_ = io / (stem + ".stdout");
  stderrPath_ = io / (stem + ".stderr");

  // Descriptors the child takes over; all close-on-exec in the parent.
  struct Fds {
    // -1 marks a descriptor as not open. The destructor closes the rest on every way out of start,
    // including the exceptions.
    int out = -1, err = -1, in = -1, slave = -1, pipeRead = -1, pipeWrite = -1;
    ~Fds() {
      for (int fd : {out, err, in, slave, pipeRead, pipeWrite})
        if (fd >= 0) ::close(fd);
    }
  } fds;
  // Opened by the parent before the fork, so a child that gives up root can still write to them
  // through the inherited descriptors.
  fds.out = OpenCloexec(stdoutPath_, O_WRONLY | O_CREAT | O_TRUNC);
  fds.err = OpenCloexec(stderrPath_, O_WRONLY | O_CREAT | O_TRUNC);
  if (o.stdinFrom == StdinFrom::Bytes) {
    fs::path inPath = io / (stem + ".stdin");
    WriteFile(inPath, o.stdinBytes);
    fds.in = OpenCloexec(inPath, O_RDONLY);
  } else if (o.stdinFrom == StdinFrom::DevNull) {
    fds.in = OpenCloexec("/dev/null", O_RDONLY);
  }

  if (o.controllingTty) {
    // The same size as the emulator's; otherwise the program would lay out its lines for another
    // width than the one the screen wraps at.
    winsize ws{};
    ws.ws_row = uint16_t(rows_);
    ws.ws_col = uint16_t(columns_);
    if (::openpty(&master_, &fds.slave, nullptr, nullptr, &ws) < 0) ThrowErrno("openpty");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds.slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Taken before the child exists, so these are the modes from before the program could change
    // them.
    if (::tcgetattr(fds.slave, &termiosStart_) < 0) ThrowErrno("tcgetattr");
    masterEof_ = false;
    vt_->master = master_;
  }

  // Everything the child needs, made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> argvStrings;
  argvStrings.push_back(o.argv0 ? *o.argv0 : program.string());
  argvStrings.insert(argvStrings.end(), o.args.begin(), o.args.end());
  // These arrays point into the strings, so argvStrings and o.env must not change from here to the
  // execve. The child's environment is o.env alone; nothing is added from the parent's.
  std::vector<char*> argv, envp;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : o.env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string programPath = program.string();
  std::string cwd = o.cwd.string();
  bool dropRoot = o.unprivileged && ::geteuid() == 0;

  int pipeFds[2];
  // Close-on-exec makes the pipe tell success from failure: a successful execve closes the write
  // end and the parent reads end of file, while a failed step sends its number and errno.
  if (::pipe2(pipeFds, O_CLOEXEC) < 0) ThrowErrno("pipe2");
  fds.pipeRead = pipeFds[0];
  fds.pipeWrite = pipeFds[1];

  pid_t pid = ::fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    // Leaves with _exit, since exit would run the test program's own exit handlers and flush its
    // copied stdio buffers a second time.
    auto fail = [&](int step) {
      int report[2] = {step, errno};
      ssize_t ignored = ::write(fds.pipeWrite, report, sizeof report);
      (void)ignored;
      ::_exit(127);
    };
    // A signal mask and ignored signals survive both fork and execve, so without this reset the
    // program would inherit whatever the test runner had set. The sigaction calls for SIGKILL and
    // SIGSTOP fail, which does no harm.
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
    // Must come before TIOCSCTTY: only a session leader without a controlling terminal can take
    // one. It also puts the child in its own process group, which kill relies on.
    if (::setsid() < 0) fail(1);
    if (fds.slave >= 0 && ::ioctl(fds.slave, TIOCSCTTY, 0) < 0) fail(2);
    int in = o.stdinFrom == StdinFrom::Pty ? fds.slave : fds.in;
    if (::dup2(in, 0) < 0 || ::dup2(fds.out, 1) < 0 || ::dup2(o.stderrToStdout ? fds.out : fds.err, 2) < 0) fail(3);
    // After the dup2 calls, which would open these numbers again.
    for (int fd : o.closedDescriptors) ::close(fd);
    if (o.fileSizeLimit) {
      // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
      // program. It has to follow the loop that resets the handlers, and the setting survives
      // execve.
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &ignore, nullptr);
      const struct rlimit limit = {rlim_t(*o.fileSizeLimit), rlim_t(*o.fileSizeLimit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) < 0) fail(4);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) < 0) fail(4);
    // The order matters: setgroups and setgid need root, which setuid gives away for good.
    if (dropRoot && (::setgroups(0, nullptr) < 0 || ::setgid(NobodyId) < 0 || ::setuid(NobodyId) < 0)) fail(5);
    if (o.asJob) {
      // This process plays the shell; the program runs as its job, in a
      // group of its own in the terminal's foreground, once it is there.
      int gate[2];
      // Holds the job back until it is in the foreground. Nothing is ever written: the job's read
      // returns 0 once the last write end is closed, which is why the job closes its own copy
      // first.
      if (::pipe(gate) < 0) fail(1);
      const pid_t job = ::fork();
      if (job < 0) fail(1);
      if (job == 0) {
        ::close(gate[1]);
        ::setpgid(0, 0);
        char c;
        while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::close(gate[0]);
        ::execve(programPath.c_str(), argv.data(), envp.data());
        fail(6);
      }
      ::close(fds.pipeWrite);  // the job reports a failed execve
      ::setpgid(job, job);
      ::tcsetpgrp(fds.slave, job);
      ::close(gate[1]);
      ::close(gate[0]);
      // This process later ends itself with the job's signal, and with a limit of 0 that leaves no
      // core file of its own.
      const struct rlimit noCore = {0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(job, &st, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ::_exit(126);
        if (WIFSTOPPED(st)) {
          // As a shell does: a line of its own on the terminal, then it
          // waits (stopped itself, for the harness to see) until told to
          // continue the job.
          static const char Stopped[] = "\r\n[1]+  Stopped\r\n$ fg\r\n";
          ssize_t ignored = ::write(fds.slave, Stopped, sizeof Stopped - 1);
          (void)ignored;
          ::raise(SIGSTOP);
          ::kill(job, SIGCONT);
          continue;
        }
        // Lets the caller see the job's own end: a job killed by SIGTERM gives Signaled(SIGTERM),
        // one that exits with 3 gives Exited(3), just as without asJob.
        if (WIFSIGNALED(st)) ::raise(WTERMSIG(st));  // ends as the job did
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
      }
    }
    ::execve(programPath.c_str(), argv.data(), envp.data());
    fail(6);
  }
  pid_ = pid;
  status_ = {};
  ::close(fds.pipeWrite);
  // The parent's copy must go before the read below, or that read would never reach end of file.
  // The -1 keeps the destructor from closing the number again.
  fds.pipeWrite = -1;
  ::close(fds.slave);  // the master alone stays in the parent, so EIO marks the end
  fds.slave = -1;

  int report[2];
  ssize_t got;
  // Blocks until the execve has happened or a step has failed. A read of 0 bytes means that the
  // program is running.
  do got = ::read(fds.pipeRead, report, sizeof report);
  while (got < 0 && errno == EINTR);
  if (got == ssize_t(sizeof report)) {
    // The child is on its way out after its report, so this wait is short and leaves no zombie.
    reap(true);
    static const char* const steps[] = {"", "setsid", "TIOCSCTTY", "dup2", "chdir", "dropping root", "execve"};
    // ThrowErrno describes the current errno, so the child's value is put there first.
    errno = report[1];
    ThrowErrno(std::string("starting ") + programPath + " (" + steps[report[0]] + ")");
  }
}

// Returns when the terminal has taken the bytes, not when the program has read them. Keys typed
// after the last holder of the terminal has gone are dropped silently.
void PtyProcess::typeKeys(std::string_view bytes) {
  if (master_ < 0) throw std::logic_error("typeKeys without a terminal");
  WriteAll(master_, bytes.data(), bytes.size());
}

// The raw bytes are kept beside the screen because escape sequences, and text overwritten later,
// can no longer be found on the screen. Writing to the emulator may call OnOutput, which types an
// answer back.
void PtyProcess::feed(const char* bytes, size_t length) {
  output_.append(bytes, length);
  vterm_input_write(vt_->term, bytes, length);
}

// Records the end of the child once; afterwards it returns at once, as the process id can no
// longer be waited for. A child that still runs, or is just stopped, leaves the status at Running.
void PtyProcess::reap(bool block) {
  if (pid_ <= 0 || status_.kind != ExitStatus::Running) return;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  if (WIFEXITED(st)) status_ = Exited(WEXITSTATUS(st));
  else if (WIFSIGNALED(st)) status_ = Signaled(WTERMSIG(st));
}

// Sees stops because it asks with WUNTRACED; reap does not, so the pumping between two checks
// cannot swallow one. The output is still read meanwhile, so a full terminal does not hold the
// program up.
bool PtyProcess::waitForStop(milliseconds timeout) {
  return waitUntil([&] {
    if (pid_ <= 0 || status_.kind != ExitStatus::Running) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG | WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(st)) return true;
    // This waitpid has collected the ended child, so its status must be stored here: reap would
    // not get it a second time.
    if (WIFEXITED(st)) status_ = Exited(WEXITSTATUS(st));
    else if (WIFSIGNALED(st)) status_ = Signaled(WTERMSIG(st));
    return false;
  }, timeout);
}

void PtyProcess::continueRun() {
  // With asJob the signal goes to the process that plays the shell, which then continues the job
  // itself.
  if (running()) ::kill(pid_, SIGCONT);
}

// Looks at the last sequence that switches wrapping off: true when there is none or when one that
// switches it on follows. Off then on gives true, on then off gives false.
bool AutowrapLeftOn(std::string_view terminalBytes) {
  const size_t off = terminalBytes.rfind("\x1b[?7l");
  return off == std::string_view::npos || terminalBytes.find("\x1b[?7h", off) != std::string_view::npos;
}

// An ended child is not enough: the pty may still hold output that it wrote before, so the end of
// the terminal must have been seen too.
bool PtyProcess::finished() const {
  return pid_ > 0 && status_.kind != ExitStatus::Running && (master_ < 0 || masterEof_);
}

// One step of every pumping wait: reads what the terminal holds, waiting up to the given time for
// something to come, and looks for the child's end. False means that nothing more will happen.
bool PtyProcess::pump(milliseconds wait) {
  if (pid_ <= 0) return false;
  // Nothing to read, so just the exit is awaited, in naps of at most 10 ms.
  if (master_ < 0 || masterEof_) {
    reap(false);
    if (finished()) return false;
    std::this_thread::sleep_for(std::min(wait, milliseconds(10)));
    reap(false);
    return !finished();
  }
  // Whether the child had ended before this read: then whatever the pty
  // holds is all there will ever be.
  reap(false);
  bool ended = status_.kind != ExitStatus::Running;
  pollfd p{master_, POLLIN, 0};
  int r = ::poll(&p, 1, int(wait.count()));
  if (r > 0) {
    char buffer[4096];
    // The master does not block, so the loop takes everything there is, in pieces of up to 4096
    // bytes, and leaves at EAGAIN.
    for (;;) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        feed(buffer, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // EIO (or 0): no slave is open. Final only once the child is gone;
      // until then a child without the terminal on its standard input may
      // still open it.
      if (ended) masterEof_ = true;
      else std::this_thread::sleep_for(milliseconds(5));
      break;
    }
  }
  reap(false);
  return !finished();
}

bool PtyProcess::waitUntil(const std::function<bool()>& done, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a timeout of 0 still checks once. The slices of 20 ms let
    // conditions that do not depend on the terminal, such as a file appearing, be noticed soon.
    if (done()) return true;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The last pump may have brought the awaited output, hence one more test after the end.
    if (!pump(std::min(left, milliseconds(20)))) return done();
  }
}

bool PtyProcess::waitForText(std::string_view text, milliseconds timeout) {
  return waitUntil(
      [&] {
        // Searches row by row, so a text that wraps onto the next row is not found. Rows are
        // untrimmed, and text that was there before the call counts as well.
        for (int row = 1; row <= rows_; ++row)
          if (fullRow(row).find(text) != std::string::npos) return true;
        for (const std::string& line : vt_->scrolled)
          if (line.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

ExitStatus PtyProcess::waitForExit(milliseconds timeout) {
  if (pid_ <= 0) throw std::logic_error("waitForExit before start");
  auto deadline = Clock::now() + timeout;
  while (status_.kind == ExitStatus::Running) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // The caller gets TimedOut, while status_ holds what reap saw after the kill, normally
      // Signaled(SIGKILL).
      kill();
      return {ExitStatus::TimedOut, 0};
    }
    pump(std::min(left, milliseconds(50)));
  }
  // Read what is left in the pty. A descendant that still holds the
  // terminal open gets a short grace, no more.
  auto grace = Clock::now() + 2s;
  while (master_ >= 0 && !masterEof_ && Clock::now() < grace) pump(milliseconds(20));
  return status_;
}

// Never pumps, so the terminal's buffer stays as full as it is; waitForExit would drain it and
// free a program blocked in a write.
ExitStatus PtyProcess::waitForExitUnread(milliseconds timeout) {
  if (pid_ <= 0) throw std::logic_error("waitForExitUnread before start");
  auto deadline = Clock::now() + timeout;
  for (reap(false); status_.kind == ExitStatus::Running; reap(false)) {
    if (Clock::now() >= deadline) {
      kill();
      return {ExitStatus::TimedOut, 0};
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return status_;
}

void PtyProcess::kill() {
  if (!running()) return;
  if (master_ >= 0) {
    // The job has a process group of its own, which the signal to the child's group below does not
    // reach.
    const pid_t job = ::tcgetpgrp(master_);  // the job, when the child plays the shell
    if (job > 0 && job != pid_) ::kill(-job, SIGKILL);
  }
  ::kill(-pid_, SIGKILL);  // the child leads its own session and group
  ::kill(pid_, SIGKILL);
  // Blocking is fine here, since SIGKILL cannot be caught and also ends a stopped process.
  reap(true);
}

std::string PtyProcess::fullRow(int row) const {
  if (row < 1 || row > rows_) throw std::out_of_range("screen row " + std::to_string(row));
  std::vector<VTermScreenCell> cells;
  for (int column = 1; column <= columns_; ++column) cells.push_back(vt_->cell(row, column));
  return RowText(cells.data(), columns_);
}

std::string PtyProcess::screenRow(int row) const { return Trimmed(fullRow(row)); }

std::string PtyProcess::screenText() const {
  std::vector<std::string> rows;
  // Empty rows between texts stay, so the line numbers still match the screen; the empty rows at
  // its foot are dropped by the loop that follows.
  for (int row = 1; row <= rows_; ++row) rows.push_back(screenRow(row));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) text += (i ? "\n" : "") + rows[i];
  return text;
}

std::vector<std::string> PtyProcess::transcript() const {
  std::vector<std::string> lines;
  // Rows that left the top come first, then the present screen with its empty rows, so the lines
  // are in the order in which they stood on the terminal.
  for (const std::string& line : vt_->scrolled) lines.push_back(Trimmed(line));
  for (int row = 1; row <= rows_; ++row) lines.push_back(screenRow(row));
  return lines;
}

// An empty cell gives an empty string here, whereas fullRow shows it as a blank; the right half of
// a wide character is empty too.
std::string PtyProcess::cellText(int row, int column) const {
  VTermScreenCell c = vt_->cell(row, column);
  std::string text;
  for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] && c.chars[k] != uint32_t(-1); ++k)
    AppendUtf8(text, c.chars[k]);
  return text;
}

CursorPos PtyProcess::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vt_->state, &pos);
  return {pos.row + 1, pos.col + 1};
}

CellColour PtyProcess::foreground(int row, int column) const {
  VTermScreenCell c = vt_->cell(row, column);
  CellColour colour;
  colour.isDefault = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) colour.index = c.fg.indexed.idx;
  // Converted in a copy, because the conversion replaces the palette index with red, green and
  // blue.
  VTermColor rgb = c.fg;
  vterm_screen_convert_color_to_rgb(vt_->screen, &rgb);
  colour.r = rgb.rgb.red;
  colour.g = rgb.rgb.green;
  colour.b = rgb.rgb.blue;
  return colour;
}

bool PtyProcess::isLightRed(int row, int column) const {
  CellColour c = foreground(row, column);
  // Ruled out first, as the default colour might have the same red, green and blue.
  if (c.isDefault) return false;
  // Palette entry 9 is the bright form of red (1 + 8). A colour given directly has no index, so it
  // is compared by its components below.
  if (c.index == 9) return true;
  VTermColor red;
  vterm_state_get_palette_color(vt_->state, 9, &red);
  vterm_state_convert_color_to_rgb(vt_->state, &red);
  return c.r == red.rgb.red && c.g == red.rgb.green && c.b == red.rgb.blue;
}

// Read from the file on each call, so during a run this is what the program has written so far;
// before start it is empty.
std::string PtyProcess::stdoutText() const { return stdoutPath_.empty() ? "" : FileText(stdoutPath_); }
std::string PtyProcess::stderrText() const { return stderrPath_.empty() ? "" : FileText(stderrPath_); }

termios PtyProcess::termiosNow() const {
  if (master_ < 0) throw std::logic_error("termiosNow without a terminal");
  termios t{};
  // On the master this reads the terminal's (the slave's) modes.
  if (::tcgetattr(master_, &t) < 0) ThrowErrno("tcgetattr on the pty master");
  return t;
}

std::string PtyProcess::describe() const {
  std::ostringstream out;
  out << "status: " << status_ << "; cursor " << (vt_ ? cursor() : CursorPos{}) << "\n";
  if (vt_) {
    out << "screen:\n";
    for (int row = 1; row <= rows_; ++row) {
      char label[16];
      std::snprintf(label, sizeof label, "%2d|", row);
      out << label << screenRow(row) << "\n";
    }
    if (!vt_->scrolled.empty()) out << "(" << vt_->scrolled.size() << " rows scrolled off the top)\n";
  }
  out << "stdout: \"" << Escaped(stdoutText()) << "\"\nstderr: \"" << Escaped(stderrText()) << "\"\n";
  return out.str();
}

// ---- The run-time error report ----------------------------------------------------

namespace {
// Checks the first eight characters alone, capital hexadecimal digits; callers look at what
// follows.
bool IsHex8(std::string_view s) {
  return s.size() >= 8 &&
         std::all_of(s.begin(), s.begin() + 8, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}
}  // namespace

bool IsRunTimeErrorReport(std::string_view out, int errorNumber) {
  std::string head = "Run time error  " + std::to_string(errorNumber) + " at 0x";
  if (out.substr(0, head.size()) != head) return false;
  out.remove_prefix(head.size());
  // IsHex8 comes first because it ensures eight characters, without which substr(8) would throw.
  // The line end must be the last thing in the text, so any further output makes this false.
  return IsHex8(out) && out.substr(8) == "\r\n";
}

bool IsCallerTrace(std::string_view err) {
  for (int lines = 0; !err.empty(); ++lines) {
    // Nine lines pass and a tenth fails; an empty text passes with none.
    if (lines == 9 || err.substr(0, 4) != "  0x") return false;
    err.remove_prefix(4);
    if (!IsHex8(err)) return false;
    err.remove_prefix(8);
    if (err.substr(0, 2) == "\r\n") err.remove_prefix(2);
    else if (err.substr(0, 1) == "\n") err.remove_prefix(1);
    else return false;
  }
  return true;
}

// ---- Files and the extractor ---------------------------------------------------

fs::path StubPath() { return fs::path(QRX_STUB_PATH); }

const std::vector<uint8_t>& StubBytes() {
  // Read once and shared by all tests of the process.
  static const std::vector<uint8_t> bytes = FileBytes(StubPath());
  return bytes;
}

std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closed before the check, since buffered bytes may fail to reach the disk only at this point.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::set<std::string> DirNames(const fs::path& dir) {
  // Names of this folder alone, subfolders included but not entered; the set makes comparison
  // independent of the directory's order.
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// ---- E2eTest ---------------------------------------------------------------------

void E2eTest::SetUp() {
  root_ = MakeTempDir("qrx-e2e-");
  // The programs' output files go to io, beside the work folder, so a listing of work shows just
  // what a test or a program put there.
  work_ = root_ / "work";
  io_ = root_ / "io";
  fs::create_directory(work_);
  fs::create_directory(io_);
}

void E2eTest::TearDown() {
  // The descriptions read the output files and the emulators, so they are printed before the
  // processes are destroyed, and the folders go last, when no program started here can still write
  // into them.
  bool failed = HasFailure();
  if (failed) {
    for (size_t i = 0; i < processes_.size(); ++i)
      std::fprintf(stderr, "---- program %zu of this test ----\n%s", i + 1, processes_[i]->describe().c_str());
  }
  processes_.clear();  // kills what still runs
  const char* keep = std::getenv("QRX_E2E_KEEP");
  if (failed && keep && std::string_view(keep) != "0") {
    std::fprintf(stderr, "kept the test directory %s\n", root_.c_str());
    return;
  }
  std::error_code ignored;
  // A test may have taken write permission from the folder; without it the owner could not remove
  // the files inside.
  fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

PtyProcess& E2eTest::launch(const fs::path& program, RunOptions options) {
  if (options.cwd.empty()) options.cwd = work_;
  if (options.ioDir.empty()) options.ioDir = io_;
  if (options.unprivileged && ::geteuid() == 0) {
    // mkdtemp makes the folder for its owner alone, so the other user could not even pass through
    // it to reach the work folder.
    fs::permissions(root_, fs::perms(0755));
    if (::chown(work_.c_str(), NobodyId, NobodyId) < 0) ThrowErrno("chown " + work_.string());
  }
  // Stored before the start, so TearDown can describe it even when start throws. Each process has
  // its own allocation, so references returned earlier stay valid when the vector grows.
  processes_.push_back(std::make_unique<PtyProcess>());
  processes_.back()->start(program, std::move(options));
  return *processes_.back();
}

fs::path E2eTest::makeSfx(std::span<const uint8_t> container, const std::string& name, fs::perms mode) {
  fs::path path = work_ / name;
  std::error_code ignored;
  // Removing the old name first gives the new archive a file of its own; a process still running
  // from the earlier one keeps its bytes.
  fs::remove(path, ignored);
  qrx::WriteSelfExtractor(path, StubBytes(), container, mode);
  // Relative to the work folder, which is launch's default cwd. With another cwd the caller has to
  // make the path absolute first.
  return fs::path(".") / name;
}

PtyProcess& E2eTest::startSfx(std::span<const uint8_t> container, RunOptions options) {
  // Read before options is moved away. Without a terminal there is no screen on which to wait for
  // the prompt.
  bool tty = options.controllingTty;
  PtyProcess& p = launch(makeSfx(container), std::move(options));
  if (tty && !p.waitForText(StartPrompt))
    ADD_FAILURE() << "no start prompt\n" << p.describe();
  return p;
}

}  // namespace qrx::e2e
