// What the parts of the Linux body of the platform share among themselves
// (not part of the core's interface).
#ifndef QRX_PLATFORM_LINUX_LINUX_BODY_H
#define QRX_PLATFORM_LINUX_LINUX_BODY_H

#include <stdint.h>

// Puts the console back the way ConsoleInit found it: collected output
// sent, colours reset, cursor
// shown, terminal modes restored; without a terminal, the row under the
// cursor is written out. Does its work once, however often it is called.
// Async-signal-safe: every end of the run goes through here, the signal
// handlers included.
void ConsoleRestore();

// ConsoleRestore for an end by a signal, which must not hang: output that
// the terminal does not take within half a second (a terminal nobody reads,
// a stalled connection) is given up; the terminal modes are restored all
// the same. Async-signal-safe.
void ConsoleRestoreSoon();

// A stop (Ctrl-Z): ConsoleSuspend gives the terminal back as ConsoleInit
// found it, for the shell; ConsoleResume, once the run is continued, takes
// it again, and the next console operation or key wait redraws the screen
// from the model. Nothing on a run without a terminal or one that has been
// restored. Async-signal-safe.
void ConsoleSuspend();
void ConsoleResume();

// Sends the console output collected so far (see console.cpp), as the
// run-time error report does before it writes; without a terminal that is
// also the row under the cursor, complete or not, so that it comes before
// the report. Async-signal-safe.
void ConsoleFlush();

// Writes all `count` bytes to the descriptor, over interruptions and
// partial writes, waiting for room where the descriptor does not block
// (after ConsoleRestoreSoon on the terminal, half a second at most).
// Returns the error number of platform.h. Async-signal-safe.
int WriteAll(int fd, const void* bytes, unsigned count);

// Installs the signal handlers that restore the console.
// ConsoleInit calls it before it changes anything on the terminal.
void InstallEndHandlers();

// Installs the handler of the stop signal (SIGTSTP), which suspends the
// console around the stop; ConsoleInit calls it once the terminal is raw.
void InstallStopHandler();

#endif
