// Process services: the own executable, the ends of the run, the run-time
// error report and the signals that end a run from outside. Every end puts
// the console back through ConsoleRestore, which does its work once.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/linux_body.h"
#include "platform/posix/posix_failure.h"
#include "platform/posix/posix_files.h"

namespace {

const int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the run: the console is restored, then the signal is
// sent again with its default action, so that the exit status tells it.
// What the terminal does not take soon is given up (no one may be reading
// it), so the end cannot hang.
void OnEndSignal(int signalNumber) {
  PosixRemoveUnfinished();
  ConsoleRestoreSoon();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), signalNumber);  // one thread: it is this one the signal ends
  _exit(128 + signalNumber);
}

// ---- The report in words ---------------------------------------------------

// Packed lists: strings one after the other, each ended by its 0 byte.
const char* Skip(const char* packed, unsigned n) {
  while (n-- > 0) packed += __builtin_strlen(packed) + 1;
  return packed;
}

// What the operations of posix_failure.h are called, in their order.
const char Verbs[] = "\0open\0read\0write\0seek in\0close\0create\0erase\0replace";

// The system's reasons in words: each the errno value as one byte, then the
// text; an empty one ends the list.
const char Reasons[] =
    "\x0D" "permission denied\0"
    "\x01" "not permitted\0"
    "\x02" "no such file\0"
    "\x15" "it is a folder\0"
    "\x11" "the name is taken\0"
    "\x1C" "disk full\0"
    "\x7A" "disk quota exceeded\0"
    "\x1E" "read-only file system\0"
    "\x05" "input/output error\0";
static_assert(EACCES == 0x0D && EPERM == 0x01 && ENOENT == 0x02 && EISDIR == 0x15 && EEXIST == 0x11 &&
                  ENOSPC == 0x1C && EDQUOT == 0x7A && EROFS == 0x1E && EIO == 0x05,
              "the reasons are keyed by the errno values of Linux");

char* Append(char* out, const char* text) {
  while (*text != 0) *out++ = *text++;
  return out;
}

// At most `limit` bytes of `text`, a control byte as '?', in quotes.
char* AppendQuoted(char* out, const char* text, unsigned limit) {
  *out++ = '\'';
  for (; *text != 0 && limit > 0; --limit) {
    const uint8_t c = uint8_t(*text++);
    *out++ = c < 0x20 || c == 0x7F ? '?' : char(c);
  }
  *out++ = '\'';
  return out;
}

char* AppendDecimal(char* out, unsigned value) {
  char digits[10];
  int n = 0;
  do digits[n++] = char('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The user `uid` by the name /etc/passwd gives ("name:password:uid:..."),
// or else by number.
char* AppendUser(char* out, unsigned uid) {
  static char passwd[32768];
  ssize_t length = 0;
  const int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    for (ssize_t n; (n = read(fd, passwd + length, sizeof passwd - size_t(length))) > 0;) length += n;
    close(fd);
  }
  const char* line = passwd;
  const char* nameEnd = passwd;
  unsigned field = 0, value = 0, digits = 0;
  for (const char* p = passwd; p < passwd + length; ++p) {
    if (*p == '\n') {
      line = p + 1;
      field = value = digits = 0;
    } else if (*p == ':') {
      if (++field == 1) nameEnd = p;
      if (field == 3 && digits > 0 && value == uid && nameEnd > line) {
        const unsigned n = unsigned(nameEnd - line);
        return AppendQuoted(out, line, n < 32 ? n : 32);
      }
    } else if (field == 2) {
      if (*p < '0' || *p > '9') field = 100;  // no number: the line names no one
      value = value * 10 + unsigned(*p - '0');
      ++digits;
    }
  }
  return AppendDecimal(out, uid);
}

// "cannot create 'qrx3tmp.$$$' in this folder: permission denied", from the
// failure the file services recorded, when it is the one that gave
// `errorNumber`; else nothing.
char* AppendFailure(char* out, int errorNumber) {
  const PosixFailure& f = PosixLastFailure;
  if (f.Operation == PosixNoFailure || f.Error != errorNumber) return out;
  out = Append(Append(out, "cannot "), Skip(Verbs, f.Operation));
  if (f.Name != nullptr) out = AppendQuoted(Append(out, " "), f.Name, 255);
  if (f.Operation >= PosixCreating) out = Append(out, " in this folder");
  out = Append(out, ": ");
  struct stat st;
  if (f.Errno == EPERM && f.Name != nullptr && lstat(f.Name, &st) == 0 && st.st_uid != geteuid()) {
    // Another user's file holds the name, in a folder that lets only the
    // owner remove it (the sticky bit, as /tmp has it).
    out = AppendUser(Append(out, "it belongs to user "), st.st_uid);
  } else {
    const char* reason = Reasons;
    while (*reason != 0 && uint8_t(*reason) != f.Errno) reason = Skip(reason, 1);
    out = *reason != 0 ? Append(out, reason + 1) : AppendDecimal(Append(out, "system error "), unsigned(f.Errno));
  }
  *out++ = '\n';
  return out;
}

}  // namespace

void InstallEndHandlers() {
  static bool installed;
  if (installed) return;
  installed = true;
  struct sigaction action = {};
  // A reader that went away makes a write fail (EPIPE) instead of ending the
  // run before the console is restored and the exit code is given.
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  for (int signalNumber : EndSignals) {
    struct sigaction previous = {};
    // A signal the run was started with ignored (nohup) stays ignored.
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    action.sa_handler = OnEndSignal;
    sigfillset(&action.sa_mask);  // no second end signal inside the handler
    sigaction(signalNumber, &action, nullptr);
  }
}

const char* OwnExecutablePath() { return "/proc/self/exe"; }

void Halt(int exitCode) {
  ConsoleRestore();
  _exit(exitCode);
}

// The report line on standard output; then, when the file services recorded
// the failure that gave the error, one line on standard error that says in
// words what failed.
void RunError(int errorNumber, uintptr_t where) {
  PosixRemoveUnfinished();
  ConsoleFlush();  // the screen as it stood, then the report
  char report[48];
  static const char Head[] = "Run time error  ";
  __builtin_memcpy(report, Head, sizeof Head - 1);
  char* p = AppendDecimal(report + sizeof Head - 1, unsigned(errorNumber) & 0xFFFFu);
  __builtin_memcpy(p, " at 0x", 6);
  p += 6;
  const uint32_t address = uint32_t(where);
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = "0123456789ABCDEF"[address >> shift & 15];
  *p++ = '\r';
  *p++ = '\n';
  WriteAll(STDOUT_FILENO, report, unsigned(p - report));
  // At most "cannot replace '" 255 bytes "' in this folder: " and a reason.
  char words[360];
  WriteAll(STDERR_FILENO, words, unsigned(AppendFailure(words, errorNumber) - words));
  ConsoleRestore();
  _exit(errorNumber);
}

__attribute__((noinline)) void IoCheck(int error) {
  if (error != ErrNone) RunError(error, uintptr_t(__builtin_return_address(0)));
  PosixForgetFailure();  // a failure recorded before was dealt with: not this check's
}
