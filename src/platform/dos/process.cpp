// Process services on DOS: the start, the own executable's path from the
// environment, the interrupt vectors the run changes, the ends of the run
// and the run-time error report. Every end puts the screen and the
// vectors back.
#include "control/startup.h"
#include "platform/dos/dos_body.h"
#include "platform/platform.h"
#include "platform/portable/run_error_report.h"

namespace {

enum : uint8_t { CtrlBreakVector = 0x1B, CtrlCVector = 0x23, CriticalVector = 0x24 };
enum : uint16_t { EnvironmentAt = 0x2C };

const uint8_t Vectors[] = {CtrlBreakVector, CtrlCVector, CriticalVector};
uint16_t g_savedVectors[sizeof Vectors][2];  // offset, segment
bool g_vectorsSet;

uint16_t OwnSegment() {
  uint16_t segment;
  __asm__("movw %%cs, %0" : "=r"(segment));
  return segment;
}

void SetVector(uint8_t number, uint16_t offset, uint16_t segment) {
  __asm__ volatile("cli");
  FarPokeWord(0, uint16_t(number * 4), offset);
  FarPokeWord(0, uint16_t(number * 4 + 2), segment);
  __asm__ volatile("sti");
}

void InstallHandlers() {
  const uint16_t handlers[] = {Near(reinterpret_cast<void*>(DosBreakHandler)),
                               Near(reinterpret_cast<void*>(DosBreakHandler)),
                               Near(reinterpret_cast<void*>(DosCriticalHandler))};
  for (unsigned i = 0; i < sizeof Vectors; ++i) {
    g_savedVectors[i][0] = FarPeekWord(0, uint16_t(Vectors[i] * 4));
    g_savedVectors[i][1] = FarPeekWord(0, uint16_t(Vectors[i] * 4 + 2));
  }
  g_vectorsSet = true;
  for (unsigned i = 0; i < sizeof Vectors; ++i) SetVector(Vectors[i], handlers[i], OwnSegment());
}

void RestoreVectors() {
  if (!g_vectorsSet) return;
  g_vectorsSet = false;
  for (unsigned i = 0; i < sizeof Vectors; ++i) SetVector(Vectors[i], g_savedVectors[i][0], g_savedVectors[i][1]);
}

[[noreturn]] void Exit(int exitCode) {
  RestoreVectors();
  DosCall(uint16_t(0x4C00 | (exitCode & 0xFF)));
  __builtin_unreachable();
}

}  // namespace

// The path DOS started us by (DOS 3 and later): behind the environment's
// strings and their closing 0, and a word that counts the strings behind.
const char* OwnExecutablePath() {
  static char path[256];
  const uint16_t environment = FarPeekWord(OwnSegment(), EnvironmentAt);
  uint16_t at = 0;
  while (at < 0x7FF0 && FarPeek(environment, at) != 0) {  // one string, through its 0
    while (at < 0x7FF0 && FarPeek(environment, at) != 0) ++at;
    ++at;
  }
  at = uint16_t(at + 3);  // the strings' closing 0 and the count
  unsigned n = 0;
  for (char c; n + 1 < sizeof path && (c = char(FarPeek(environment, uint16_t(at + n)))) != 0; ++n) path[n] = c;
  path[n] = 0;
  return path;
}

void Interrupted() {
  DosBreakSeen = 0;
  RemoveUnfinished();
  ConsoleRestore();
  Exit(130);
}

void Halt(int exitCode) {
  ConsoleRestore();
  Exit(exitCode);
}

// The report goes to standard output through DOS, at the cursor, after
// the screen has been put back.
void RunError(int errorNumber, uintptr_t where) {
  RemoveUnfinished();
  ConsoleRestore();
  char report[RunErrorReportMax];
  char* p = FormatRunErrorReport(report, errorNumber, uint32_t(where));
  DosCall(0x4000, 1, uint16_t(p - report), Near(report));
  Exit(errorNumber);
}

__attribute__((noinline)) void IoCheck(int error) {
  if (error != ErrNone) RunError(error, uintptr_t(__builtin_return_address(0)));
}

// From start.S, on the program's own stack: the handlers first, so that
// no stop is missed, then the core.
extern "C" [[noreturn]] void DosStart() {
  InstallHandlers();
  StubMain();
}
