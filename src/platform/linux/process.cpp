// Process services: the own executable, the ends of the run, the run-time
// error report and the signals that end a run from outside. Every end puts
// the console back through ConsoleRestore, which does its work once.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/linux_body.h"
#include "platform/posix/posix_files.h"

namespace {

const int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the run: the console is restored, then the signal is
// raised again with its default action, so that the exit status tells it.
void OnEndSignal(int signalNumber) {
  PosixRemoveUnfinished();
  ConsoleRestore();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}

char* AppendDecimal(char* out, unsigned value) {
  char digits[10];
  int n = 0;
  do digits[n++] = char('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

void InstallEndHandlers() {
  static bool installed;
  if (installed) return;
  installed = true;
  // A reader that went away makes a write fail (EPIPE) instead of ending the
  // run before the console is restored and the exit code is given.
  signal(SIGPIPE, SIG_IGN);
  for (int signalNumber : EndSignals) {
    struct sigaction action = {}, previous = {};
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
  const char* q = report;
  while (q < p) {
    const ssize_t n = write(STDOUT_FILENO, q, size_t(p - q));
    if (n > 0)
      q += n;
    else if (n == 0 || errno != EINTR)
      break;
  }
  ConsoleRestore();
  _exit(errorNumber);
}

__attribute__((noinline)) void IoCheck(int error) {
  if (error != ErrNone) RunError(error, uintptr_t(__builtin_return_address(0)));
}
