// What the parts of the Windows body of the platform share among
// themselves (not part of the core's interface).
#ifndef QRX_PLATFORM_WINDOWS_WINDOWS_BODY_H
#define QRX_PLATFORM_WINDOWS_WINDOWS_BODY_H

#include <stdint.h>

// Puts the console back the way ConsoleInit found it: what the model holds
// and the console does not yet show is written, the cursor placed, the
// input mode restored; without a console, the row under the cursor goes to
// standard error. Does its work once, however often it is called; safe
// from the console control handler while the main thread is suspended.
void ConsoleRestore();

// Shows what the model holds and the console does not yet, as the run-time
// error report does before it writes; without a console that is also the
// row under the cursor.
void ConsoleFlush();

// Writes all `count` bytes to a file or pipe handle (a void* of the
// system's). Returns the error number of platform.h.
int WriteAllTo(void* handle, const void* bytes, unsigned count);

// Installs the console control handler (Ctrl-C, Ctrl-Break, the console
// window closed, the user logging off): the run ends with exit code 130,
// the unfinished temporary file removed and the console restored, at the
// core's next stop point, or at once where the core waits for a key.
// ConsoleInit calls it before it changes the console's modes.
void InstallControlHandler();

// Where the run may end for an interrupt: at the start of a key read and
// of the files' calls that the decoding makes (reads, writes, a new file,
// a rename, a folder), between two steps of the core, never inside a row
// the core is writing. Nothing unless the control handler asked for the end.
void StopPoint();

// An event (a HANDLE) that is set when the control handler asks for the
// end, for a wait to wake on; null before InstallControlHandler.
void* StopEvent();

// The file made by FileCreateTemp that is neither renamed nor erased yet,
// closed and removed; nothing when there is none. For the ends of the run
// that are not the core's own (a run-time error, the control handler).
void RemoveUnfinished();

// The system's error codes (GetLastError) as the error numbers of
// platform.h; a code the table does not know is a failure of the system.
int ErrorFromSystem(uint32_t code);

// One line on standard error that says in words what the file services
// failed to do when they gave `errorNumber`: the operation, the name and
// the system's reason ("cannot create 'a.txt' in this folder: access is
// denied"); nothing when the last failure was not that one.
void SayFailure(int errorNumber);

// The last recorded failure has been dealt with.
void ForgetFailure();

#endif
