// Text files of CR LF lines over the byte-file services of platform.h.
// Portable: the same code serves every platform.
//
// Reading
// - TextReadLine takes the bytes up to, not including, the next line feed,
//   drops one carriage return directly before it, keeps at most 255 bytes,
//   then skips the rest of the line through the line feed. At the end of the
//   file it gives the empty string and no error.
// - TextReadInt and TextReadUInt skip blanks, tabs, carriage returns and line
//   feeds, take an optional sign ('+' or '-') and the digits up to the first
//   non-digit, then skip the rest of that line through its line feed. No
//   digit at all (also at the end of the file) or a value outside the
//   reader's range fails with 106. The signed reader takes -2147483648 to
//   2147483647, the unsigned one 0 to 4294967295 (a '-' is then an error).
// Writing
// - TextWriteLine writes the bytes unchanged and then CR LF. Lines are
//   collected in the buffer and reach the file at the latest when it is
//   closed or reopened.
#ifndef QRX_PLATFORM_PORTABLE_TEXT_FILE_H
#define QRX_PLATFORM_PORTABLE_TEXT_FILE_H

#include <stdint.h>

#include "platform/platform.h"

enum : uint8_t { TextClosed = 0, TextInput = 1, TextOutput = 2 };

enum : uint16_t { TextBufferSize = 512 };

struct TextFile {
  PlatformFile File;
  const char* Name;  // set by TextAssign; the file is reopened by this name
  uint8_t Mode;      // TextClosed, TextInput or TextOutput
  uint8_t AtEnd;     // input: the file has no more bytes
  uint16_t Pos;      // input: next byte in Buffer; output: bytes held
  uint16_t Fill;     // input: bytes in Buffer
  uint8_t Buffer[TextBufferSize];
};

// Names the file; cannot fail. `name` must outlive the file.
void TextAssign(TextFile* file, const char* name);

// Creates the file anew and empty for writing (FileCreate: a link of that
// name is replaced, not written through). An open file is closed first.
int TextRewrite(TextFile* file);

// Opens the file for reading from its start. A file open for writing is
// read back through the same handle (FileCreate opens for reading too):
// what was written is sent to it, and reading starts at its first byte. It
// is the very file written, whatever has become of its name meanwhile (a
// second run in the same folder may have put its own under it). A closed
// file is opened by its name; one open for reading is opened anew.
int TextReset(TextFile* file);

int TextWriteLine(TextFile* file, const uint8_t* text, uint16_t length);

// `text` receives at most 255 bytes; *length their count.
int TextReadLine(TextFile* file, uint8_t* text, uint8_t* length);
int TextReadInt(TextFile* file, int32_t* value);
int TextReadUInt(TextFile* file, uint32_t* value);

// Writes what is held and closes; a closed file is left alone (no error).
int TextClose(TextFile* file);

// Decimal text of a number, fewest digits, '-' for negatives: returns the
// length written to `out` (at most 11 bytes, no terminator).
uint8_t FormatInt32(int32_t value, char* out);
uint8_t FormatUInt32(uint32_t value, char* out);

#endif
