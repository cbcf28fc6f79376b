// Process services on Windows: the start without a C runtime, the own
// executable, the ends of the run, the run-time error report and the
// console control handler. Every end puts the console back through
// ConsoleRestore, which does its work once.
#include <windows.h>

#include "control/startup.h"
#include "platform/platform.h"
#include "platform/portable/run_error_report.h"
#include "platform/windows/windows_body.h"

namespace {

// How long the handler gives the core to reach a stop point: the core
// reaches one within a block of data, and a key wait in the console wakes
// for the end at once, so only a wait the console does not see (a pipe
// that gives no key) runs out.
enum : DWORD { StopWaitMs = 1000 };

HANDLE g_mainThread;  // a real handle to the thread that runs the core
DWORD g_mainThreadId;
volatile LONG g_stopAsked;  // Ctrl-C or its kin came: the run is to end at the next stop point
HANDLE g_stopEvent;         // set with it, for a key wait to wake on

// The run ends as an interrupt ends it: the unfinished file goes, the
// console is put back, exit code 130.
[[noreturn]] void EndByInterrupt() {
  RemoveUnfinished();
  ConsoleRestore();
  TerminateProcess(GetCurrentProcess(), 130);
  ExitProcess(130);  // never reached
}

// Ctrl-C, Ctrl-Break, the console window closed, logging off, shutting
// down: all end the run as an interrupt does. The handler runs on a thread
// of its own. It asks the core's thread to end at its next call of the
// platform (StopPoint), where screen and files stand between two steps of
// the core, and the screen ends as it does on the other systems; a key
// wait in the console wakes for it (StopEvent). A core that still does
// not call within StopWaitMs waits where the console cannot wake it: it
// is stopped where it waits, and the run ended from here.
BOOL WINAPI OnControl(DWORD) {
  InterlockedExchange(&g_stopAsked, 1);
  if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
  if (g_mainThread != nullptr) {
    if (WaitForSingleObject(g_mainThread, StopWaitMs) == WAIT_OBJECT_0) return TRUE;
    SuspendThread(g_mainThread);
  }
  EndByInterrupt();
}

}  // namespace

void* StopEvent() { return g_stopEvent; }

void StopPoint() {
  if (g_stopAsked && GetCurrentThreadId() == g_mainThreadId) EndByInterrupt();
}

void InstallControlHandler() {
  static bool installed;
  if (installed) return;
  installed = true;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_mainThread, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  g_mainThreadId = GetCurrentThreadId();
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

// The path of this program's file, in UTF-8 for the file services, which
// turn it back: long paths included (up to 32,767 UTF-16 units).
const char* OwnExecutablePath() {
  static wchar_t wide[32768];
  static char path[3 * 32768];
  const DWORD length = GetModuleFileNameW(nullptr, wide, DWORD(sizeof wide / sizeof wide[0]));
  if (length == 0 || length >= sizeof wide / sizeof wide[0]) return "";
  if (WideCharToMultiByte(CP_UTF8, 0, wide, int(length) + 1, path, int(sizeof path), nullptr, nullptr) == 0) return "";
  return path;
}

void Halt(int exitCode) {
  ConsoleRestore();
  ExitProcess(UINT(exitCode));
}

// The report line on standard output; then, when the file services
// recorded the failure that gave the error, one line on standard error that
// says in words what failed.
void RunError(int errorNumber, uintptr_t where) {
  RemoveUnfinished();
  ConsoleFlush();  // the screen as it stood, then the report
  char report[RunErrorReportMax];
  char* p = FormatRunErrorReport(report, errorNumber, uint32_t(where));
  WriteAllTo(GetStdHandle(STD_OUTPUT_HANDLE), report, unsigned(p - report));
  SayFailure(errorNumber);
  ConsoleRestore();
  ExitProcess(UINT(errorNumber));
}

__attribute__((noinline)) void IoCheck(int error) {
  if (error != ErrNone) RunError(error, uintptr_t(__builtin_return_address(0)));
  ForgetFailure();  // a failure recorded before was dealt with: not this check's
}

// The entry point: no C runtime runs before it. The core needs no
// arguments and no environment, only its own path.
extern "C" [[noreturn]] void __stdcall QrxStart() {
  StubMain();
}
