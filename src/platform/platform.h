// The services the extraction core stands on: text screen, keyboard, files
// and process. This header is the core's only window on the system; it uses
// nothing but fixed-width integers, so the core stays freestanding.
//
// Conventions
// - Every operation that can fail returns an error number: 0 for success,
//   otherwise one of the numbers below. Nothing here ends the run on its own
//   except Halt, RunError and IoCheck.
// - Names are NUL-terminated byte strings of at most 255 bytes, used exactly
//   as given: no case folding, no code-page conversion, relative to the
//   folder in use: the current directory, or the folder FileEnterFolder
//   entered below it. The core never passes a name that holds '/', '\\',
//   ':' or a line feed; an implementation needs no policing of its own.
// - Files work with a record size of one byte: every count is a byte count.
// - The core gives the files UTF-8 names (a CP437 name turned into UTF-8).
//   A body whose files hold CP437 names (DOS) is built with
//   QRX_FILES_TAKE_CP437_NAMES defined for the whole core: the core then
//   gives them in CP437 (a UTF-8 name by its characters' CP437 bytes).
#ifndef QRX_PLATFORM_PLATFORM_H
#define QRX_PLATFORM_PLATFORM_H

#include <stdint.h>

// ---- Error numbers -------------------------------------------------------
enum : int {
  ErrNone = 0,
  ErrFileNotFound = 2,
  ErrPathNotFound = 3,
  ErrTooManyOpenFiles = 4,
  ErrAccessDenied = 5,
  ErrInvalidHandle = 6,
  ErrNotEnoughMemory = 8,
  ErrDiskReadError = 100,    // a block read without a count got nothing
  ErrDiskWriteError = 101,   // a block write could not store its bytes (disk full)
  ErrFileNotAssigned = 102,
  ErrFileNotOpen = 103,
  ErrFileNotOpenForInput = 104,
  ErrFileNotOpenForOutput = 105,
  ErrInvalidNumericFormat = 106,
  ErrDiskWriteProtected = 150,
  ErrDeviceReadFault = 161,  // a read failed in the device
  ErrHardwareFailure = 162,  // any other failure of the system
};

// ---- Process -------------------------------------------------------------

// The path by which this program's own executable file can be opened,
// whatever name or link it was started through.
const char* OwnExecutablePath();

// Ends the run with the exit code after the console has been put back the
// way it was found. Never returns.
[[noreturn]] void Halt(int exitCode);

// The run-time error report: "Run time error  " N " at 0x" and eight
// upper-case hex digits of `where`, CR LF, on standard output; then the
// console is restored and the run ends with exit code N. Never returns.
[[noreturn]] void RunError(int errorNumber, uintptr_t where);

// The I/O check: ends the run with the run-time error report when `error`
// is not 0. The report names the place in the caller that did the check.
void IoCheck(int error);

// ---- Console: the text screen --------------------------------------------
// Columns and rows count from 1. The cursor position is always known. A
// character written in the last column moves the cursor to column 1 of the
// next row at once; a line end below the last row scrolls the screen up.
// Every byte written is shown as its code page 437 glyph, so no byte can
// act as a control code on the real terminal. The characters of a UTF-8
// name go through ConsoleWriteChar and are shown as themselves.

// Learns the screen size and the cursor position, and readies the keyboard.
void ConsoleInit();

int ConsoleWrite(const uint8_t* text, uint16_t length);  // at the cursor, no line end
// One character of a UTF-8 name at the cursor, shown as itself: a code
// point the name rule accepts (format/name_text.h: NameCharAt gives it and
// its width), `width` 1 or 2 cells. A wide character that would start in
// the last column moves to column 1 of the next row first (scrolling below
// the last row), so it is never cut in two and the cursor stays known.
int ConsoleWriteChar(uint32_t codePoint, uint8_t width);
int ConsoleLineEnd();                                    // CR LF
int ConsoleGotoXY(int column, int row);                  // nothing when off the screen
int ConsoleWhereX();
int ConsoleWhereY();
int ConsoleClearEol();        // blanks in the current colour to the row's end; cursor stays
int ConsoleTextColor(uint8_t colour);  // foreground only: 12 light red, 7 light grey

enum : uint8_t { ColourLightGrey = 7, ColourLightRed = 12 };

// ---- Keyboard ------------------------------------------------------------

// Waits for one key, without echo. An extended key (cursor and function
// keys) gives 0 now and its PC scan code at the next call. Keys typed ahead
// are kept. Fails only when no key can ever come (end of input: 100).
int KeyRead(uint8_t* key);

// ---- Files ---------------------------------------------------------------

struct PlatformFile {
  int32_t Handle;      // the system's handle; meaningful only while Open
  uint8_t Open;        // 0 closed, 1 open
  // 1 when the body throws away whatever is written to the file (the
  // archiver's `test` makes its outputs so): its writes may then be left
  // out. The core clears it before FileCreateTemp, and only a body whose
  // file keeps nothing sets it there.
  uint8_t KeepsNothing;
  // The name the file was opened or made for: the caller's own string (not
  // a copy), set by FileOpenRead, FileCreate and FileCreateTemp, valid while
  // the file is open. For a temporary file it is the name the file is made
  // for, not the temporary's own (that is TempName).
  const char* Name;
  char TempName[24];   // the own name of a file made by FileCreateTemp
};

// Opens an existing file for reading only; the position is 0.
int FileOpenRead(PlatformFile* file, const char* name);

// Makes a new empty file under `name`, opened for reading and writing,
// replacing whatever file stands under that name. The name itself is replaced, never
// written through: a symbolic link or a second link of that name is removed,
// not followed. A directory of that name is an error.
int FileCreate(PlatformFile* file, const char* name);

// Makes a new empty file with a fresh name of its own in the current
// directory, created exclusively (never an existing file, never through a
// link), opened for writing only: the file that is to become `forName`
// once it is complete (file->Name is `forName`). Its own name is kept in
// file->TempName.
//
// A run that ends abnormally (a run-time error, a signal) removes the file
// made by FileCreateTemp until it has been renamed or erased, open or not.
int FileCreateTemp(PlatformFile* file, const char* forName);

// Reads up to `count` bytes at the file position into `buffer`; *got tells
// how many arrived (0 at the end of the file, which is no error). Bytes of
// `buffer` beyond *got are left as they were.
int FileRead(PlatformFile* file, void* buffer, uint16_t count, uint16_t* got);

// Writes all `count` bytes at the file position. A write that cannot store
// every byte (disk full) fails with 101.
int FileWrite(PlatformFile* file, const void* buffer, uint16_t count);

int FileSeek(PlatformFile* file, uint32_t position);  // past the end is no error
int FileClose(PlatformFile* file);                    // 103 when not open

// Stamps the open file with a packed DOS date and time (high 16 bits the
// date, low 16 bits the time), taken as local time.
int FileSetTime(PlatformFile* file, uint32_t dosDateTime);

// Applies a DOS attribute word to the open file itself, never to a name:
// the read-only bit (0x01) takes every write permission away; without it
// the owner may write, and the others as the umask allows. Hidden (0x02),
// system (0x04) and archive (0x20) have no meaning here. 103 when not open.
int FileSetAttr(PlatformFile* file, uint16_t attributes);

int FileErase(const char* name);

// Gives the file `from` the name `to` in one step, replacing what stands
// under `to` (a link itself, never its target). Fails, leaving `from` as it
// was, when `to` cannot be taken: a directory stands there, or the folder
// does not let this user replace it (another user's file in a sticky
// folder).
int FileRename(const char* from, const char* to);

// Whether the system's files can hold an entry's name as it is stored
// (`length` bytes, already a safe name by format/names.h): false for a
// name the system would open as a device or change (SystemsRefusingName
// tells which systems refuse what). An entry whose name the files cannot
// hold is refused before anything is made for it.
bool FileCanHoldName(const char* storedName, uint8_t length);

// Makes `folder` the folder in use, in which the names of the other file
// services are taken from now on: a path below the current directory, its
// components separated by '/' (each a safe name: never empty, "." or
// ".."), or "" for the current directory itself. Each component is entered
// as it stands, one after the other, never through a symbolic link, so the
// folder in use is always inside the current directory, whatever is
// planted under a name meanwhile.
// - make 0: nothing is made; ErrPathNotFound when a component does not
//   exist.
// - make 1: a missing component is made, as this user's folders are made
//   (the umask).
// - A component that exists and is not a folder, or is a link, fails with
//   ErrAccessDenied; nothing is made at or below it.
// On failure the folder in use stays what it was. A path that is not below
// the current directory (OwnExecutablePath's) is used as it is, whatever
// the folder in use.
int FileEnterFolder(const char* folder, uint8_t make);

// What stands under a name in the folder in use.
enum NameKind : uint8_t {
  NameAbsent = 0,     // nothing at all
  NamePlain = 1,      // a file, a link (dangling or not), a device, ...
  NameDirectory = 2,  // a directory itself (not a link to one)
  NameSelf = 3,       // the file `self` is open on, reached by any name or link
};
NameKind FileNameKind(const char* name, const PlatformFile* self);

#endif
