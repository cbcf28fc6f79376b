// What the Linux parts of the platform layer share among themselves (not
// part of the core's interface).
#ifndef QRX_PLATFORM_PLATFORM_LINUX_H
#define QRX_PLATFORM_PLATFORM_LINUX_H

#include <stdint.h>

// The code page 437 glyph of a byte in UTF-8, 1 to 3 bytes into `out`;
// returns their count. No byte maps to a control code: 0x00 is a blank,
// 0x01..0x1F and 0x7F are the pictographs.
uint8_t Cp437ToUtf8(uint8_t byte, uint8_t* out);

// Puts the console back the way ConsoleInit found it: collected output
// sent, colours reset, cursor
// shown, terminal modes restored; without a terminal, the row under the
// cursor is written out. Does its work once, however often it is called.
// Async-signal-safe: every end of the run goes through here, the signal
// handlers included.
void ConsoleRestore();

// Sends the console output collected so far (see console_linux.cpp), as
// the run-time error report does before it writes. Async-signal-safe.
void ConsoleFlush();

// Removes the file that FileCreateNew or FileCreateTemp made and that is still
// open: a run that ends abnormally (a run-time error, a signal) leaves no
// partly written file behind. Async-signal-safe.
void FileRemoveUnfinished();

// Installs the signal handlers that restore the console.
// ConsoleInit calls it before it changes anything on the terminal.
void InstallEndHandlers();

#endif
