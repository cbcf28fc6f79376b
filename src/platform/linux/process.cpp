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
#include "platform/posix/failure_words.h"
#include "platform/posix/posix_failure.h"
#include "platform/portable/run_error_report.h"
#include "platform/posix/posix_files.h"

namespace {

const int EndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the run: the console is restored, then the signal is
// sent again with its default action, so that the exit status tells it.
// What the terminal does not take soon is given up (no one may be reading
// it), so the end cannot hang.
// Sends the signal again with its default action, unblocked: the process
// ends or stops by it here (one thread: it is this one the signal reaches).
// Returns the set that holds it, for a caller that goes on afterwards.
sigset_t RaiseByDefault(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), signalNumber);
  return set;
}

void OnEndSignal(int signalNumber) {
  PosixRemoveUnfinished();
  ConsoleRestoreSoon();
  RaiseByDefault(signalNumber);
  _exit(128 + signalNumber);
}

// A stop (Ctrl-Z, or SIGTSTP from elsewhere): the terminal is given back,
// the process stops with the signal's default action, and when it is
// continued the terminal is ours again. The end signals wait meanwhile.
void OnStopSignal(int signalNumber) {
  const int savedErrno = errno;
  ConsoleSuspend();
  sigset_t set = RaiseByDefault(signalNumber);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &set, nullptr);
  InstallStopHandler();
  ConsoleResume();
  errno = savedErrno;
}

}  // namespace

void InstallStopHandler() {
  struct sigaction action = {};
  // A stop the run was started with ignored stays ignored.
  if (sigaction(SIGTSTP, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
  action = {};
  action.sa_handler = OnStopSignal;  // no SA_RESTART: a key wait learns of the continuation
  sigemptyset(&action.sa_mask);
  for (int signalNumber : EndSignals) sigaddset(&action.sa_mask, signalNumber);
  sigaction(SIGTSTP, &action, nullptr);
}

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
  char report[RunErrorReportMax];
  char* p = FormatRunErrorReport(report, errorNumber, uint32_t(where));
  WriteAll(STDOUT_FILENO, report, unsigned(p - report));
  // At most "cannot replace '" 255 bytes "' in this folder: " and a reason.
  char words[360];
  WriteAll(STDERR_FILENO, words, unsigned(PosixDescribeFailure(words, errorNumber) - words));
  ConsoleRestore();
  _exit(errorNumber);
}

__attribute__((noinline)) void IoCheck(int error) {
  if (error != ErrNone) RunError(error, uintptr_t(__builtin_return_address(0)));
  PosixForgetFailure();  // a failure recorded before was dealt with: not this check's
}
