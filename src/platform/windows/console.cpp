// The console and keyboard through the Win32 console. The ScreenModel is
// the truth about the screen: every operation updates it and marks the
// cells it changed; those cells are written to the console as UTF-16 text
// (WriteConsoleW) at their places, every byte as its CP437 glyph, so no
// byte can act as a control code, and with the console's own wrap off, so
// that nothing wraps or scrolls on its own. The model
// is the console's window: where the model scrolls, the console's window
// moves down its buffer (what scrolled off stays above it), or, at the
// buffer's end, the buffer scrolls up.
//
// Cells reach the console when a row is complete, before a key is read,
// every so many changes (so that the progress number moves), and at every
// end of the run. The console's attribute and modes as they were found are
// put back at every end.
//
// The screen is never narrower than 80 columns: on a narrower console the
// model stays 80 wide and what stands beyond the console's last column is
// not shown.
//
// Keys come from ReadConsoleInputW: a character as its CP437 byte, an
// extended key as 0 and its PC scan code, ESC by its virtual key. Ctrl-C and
// Ctrl-Break are the control handler's (process.cpp).
//
// Without a console on standard input, the same model runs, keys come from
// standard input as bytes (through the key decoder), and every row of the
// screen goes to standard error as a plain line once the cursor has left it.
#include <windows.h>

#include "format/cp437.h"
#include "format/name_text.h"
#include "platform/platform.h"
#include "platform/portable/key_decoder.h"
#include "platform/portable/screen_model.h"
#include "platform/windows/windows_body.h"

namespace {

enum : int {
  FallbackColumns = 80,
  FallbackRows = 25,
  EscWaitMs = 50,        // plain mode: a lone ESC, nothing follows within this time
  ChangesPerShow = 256,  // cells changed before they are shown without waiting for a sync point
};

bool g_ready;               // ConsoleInit has run
volatile LONG g_restored;   // ConsoleRestore has done its work
HANDLE g_in = INVALID_HANDLE_VALUE;   // the console's input, or none: plain mode
HANDLE g_out = INVALID_HANDLE_VALUE;  // the console's screen buffer
DWORD g_savedInMode, g_savedOutMode;
bool g_modeChanged, g_outModeChanged;
WORD g_savedAttributes;     // the attribute found at the start
WORD g_background;          // its bits besides the foreground
SHORT g_left, g_top;        // the window's corner in the buffer
SHORT g_bufferRows;         // the buffer's height
int g_shownColumns;         // the console's width: nothing is shown beyond it
ScreenModel g_screen;
KeyDecoder g_keys;          // plain mode: the bytes of standard input
bool g_inputEnded;          // plain mode: standard input has no more bytes

// Keys taken from the console and not yet given: an extended key is two.
uint8_t g_pending[2];
int g_pendingCount;

// The cells changed since they were last shown: per row, the first and
// last column (from 1); 0 for a row without changes.
int16_t g_dirtyFirst[ScreenMaxRows];
int16_t g_dirtyLast[ScreenMaxRows];
int g_changes;

bool Plain() { return g_in == INVALID_HANDLE_VALUE; }

void MarkDirty(int row, int first, int last) {
  if (row < 1 || row > g_screen.Rows) return;
  int16_t& f = g_dirtyFirst[row - 1];
  int16_t& l = g_dirtyLast[row - 1];
  if (f == 0) {
    f = int16_t(first);
    l = int16_t(last);
  } else {
    if (first < f) f = int16_t(first);
    if (last > l) l = int16_t(last);
  }
  g_changes += last - first + 1;
}

// Plain mode: one row of the model as a line for standard error, its
// trailing blanks left off.
bool BlankCell(const ScreenCell& cell) { return cell.Kind == CellByte && (cell.Char == 0x20 || cell.Char == 0x00); }

int EmitRow(int row) {
  if (row < 1 || row > g_screen.Rows) return ErrNone;
  const ScreenCell* cells = g_screen.Cells[row - 1];
  int end = g_screen.Columns;
  while (end > 0 && BlankCell(cells[end - 1])) --end;
  uint8_t line[ScreenMaxColumns * 4 + 1];
  unsigned length = 0;
  for (int x = 0; x < end; ++x) {
    if (cells[x].Kind == CellByte)
      length += Cp437ToUtf8(uint8_t(cells[x].Char), line + length);
    else if (cells[x].Kind == CellCode)
      length += Utf8Encode(cells[x].Char, line + length);
  }
  line[length++] = '\n';
  return WriteAllTo(GetStdHandle(STD_ERROR_HANDLE), line, length);
}

bool RowIsBlank(int row) {
  for (int x = 0; x < g_screen.Columns; ++x)
    if (!BlankCell(g_screen.Cells[row - 1][x])) return false;
  return true;
}

// Writes the changed cells into the console as UTF-16 text in their
// colours, row by row from the first changed cell, and puts the console's
// cursor where the model has it. The console's own wrap at the row's end
// is off while we run, so nothing a row holds moves the cursor to another
// row. The tail of a wide character is the console's own business. What
// fails here is not the run's concern: the model stays right, and the
// next show writes the cells again.
void Show() {
  if (Plain()) return;
  WCHAR text[ScreenMaxColumns];
  for (int row = 1; row <= g_screen.Rows; ++row) {
    int first = g_dirtyFirst[row - 1], last = g_dirtyLast[row - 1];
    if (first == 0) continue;
    g_dirtyFirst[row - 1] = g_dirtyLast[row - 1] = 0;
    const ScreenCell* model = g_screen.Cells[row - 1];
    if (first > 1 && model[first - 1].Kind == CellWideTail) --first;  // a pair is written whole
    if (last > g_shownColumns) last = g_shownColumns;
    // A wide character that the console's edge would cut is left out whole.
    if (last >= first && last < g_screen.Columns && model[last - 1].Kind == CellCode &&
        model[last].Kind == CellWideTail)
      --last;
    int x = first;
    while (x <= last) {
      // One run of cells in one colour.
      const uint8_t colour = uint8_t(model[x - 1].Colour);
      const COORD at = {SHORT(g_left + x - 1), SHORT(g_top + row - 1)};
      DWORD length = 0;
      for (; x <= last && model[x - 1].Colour == colour; ++x) {
        const ScreenCell& cell = model[x - 1];
        if (cell.Kind == CellByte)
          text[length++] = WCHAR(Cp437Glyph(uint8_t(cell.Char)));
        else if (cell.Kind == CellCode)  // a name's character: never beyond U+FFFF
          text[length++] = cell.Char <= 0xFFFF ? WCHAR(cell.Char) : WCHAR('?');
      }
      SetConsoleCursorPosition(g_out, at);
      SetConsoleTextAttribute(g_out, WORD(g_background | (colour & 0x0F)));
      DWORD written;
      WriteConsoleW(g_out, text, length, &written, nullptr);
    }
  }
  g_changes = 0;
  const int column = g_screen.X <= g_shownColumns ? g_screen.X : g_shownColumns;
  const COORD cursor = {SHORT(g_left + column - 1), SHORT(g_top + g_screen.Y - 1)};
  SetConsoleCursorPosition(g_out, cursor);
}

// The model scrolled up by one row: the console follows. The changes not
// yet shown move up with their rows; the top row's are gone with it.
void Scroll() {
  if (Plain()) return;
  for (int r = 0; r + 1 < g_screen.Rows; ++r) {
    g_dirtyFirst[r] = g_dirtyFirst[r + 1];
    g_dirtyLast[r] = g_dirtyLast[r + 1];
  }
  g_dirtyFirst[g_screen.Rows - 1] = g_dirtyLast[g_screen.Rows - 1] = 0;
  const SHORT bottom = SHORT(g_top + g_screen.Rows - 1);
  if (bottom + 1 < g_bufferRows) {
    // Room below the window: it moves down one row, the row that scrolled
    // off stays in the buffer above it, and the new bottom row is blanked.
    ++g_top;
    SMALL_RECT window = {0, 1, 0, 1};
    SetConsoleWindowInfo(g_out, FALSE, &window);
    MarkDirty(g_screen.Rows, 1, g_screen.Columns);
    return;
  }
  // The window is at the buffer's end: the buffer's rows below its first
  // move up by one, and the bottom row is blanked.
  SMALL_RECT region = {0, 1, SHORT(g_left + g_shownColumns - 1), bottom};
  const COORD to = {0, 0};
  CHAR_INFO fill;
  fill.Char.UnicodeChar = ' ';
  fill.Attributes = WORD(g_background | (g_screen.Colour & 0x0F));
  ScrollConsoleScreenBufferW(g_out, &region, nullptr, to, &fill);
}

void Mirror(const ScreenEffect& effect) {
  if (effect.Scrolled) Scroll();
}

void Ready() {
  if (!g_ready) ConsoleInit();
}

}  // namespace

int WriteAllTo(void* handle, const void* data, unsigned count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, count, &written, nullptr)) return ErrorFromSystem(GetLastError());
    if (written == 0) return ErrDiskWriteError;
    bytes += written;
    count -= written;
  }
  return ErrNone;
}

void ConsoleFlush() {
  if (Plain())
    ConsoleRestore();  // the row under the cursor too: nothing more follows on it
  else if (g_ready)
    Show();
}

void ConsoleRestore() {
  if (!g_ready || InterlockedExchange(&g_restored, 1) != 0) return;
  if (Plain()) {
    // (Rows is 0 when the run ended before the screen was set up.)
    if (g_screen.Rows > 0 && !RowIsBlank(g_screen.Y)) EmitRow(g_screen.Y);
    return;
  }
  Show();
  SetConsoleTextAttribute(g_out, g_savedAttributes);
  if (g_outModeChanged) SetConsoleMode(g_out, g_savedOutMode);
  if (g_modeChanged) SetConsoleMode(g_in, g_savedInMode);
}

void ConsoleInit() {
  if (g_ready) return;
  g_ready = true;
  KeyDecoderReset(&g_keys);
  InstallControlHandler();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (in != INVALID_HANDLE_VALUE && in != nullptr && GetConsoleMode(in, &mode)) {
    // The screen buffer itself, not standard output, which may be a file.
    g_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (g_out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(g_out, &info)) {
      g_in = in;
      g_savedInMode = mode;
    }
  }
  if (Plain()) {
    ScreenReset(&g_screen, FallbackColumns, FallbackRows, 1, FallbackRows, ColourLightGrey);
    return;
  }
  // No line editing and no echo; Ctrl-C stays the system's (the control
  // handler), and keys arrive as key events, not as terminal sequences.
  g_modeChanged = true;
  if (!SetConsoleMode(g_in, (mode | ENABLE_PROCESSED_INPUT) &
                                ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT)))
    g_modeChanged = false;
  // Text as it is, without the console's wrap at the row's end and
  // without terminal sequences (no glyph is ESC, but no chance is taken).
  if (GetConsoleMode(g_out, &g_savedOutMode)) {
    g_outModeChanged = true;
    if (!SetConsoleMode(g_out, g_savedOutMode & ~DWORD(ENABLE_WRAP_AT_EOL_OUTPUT |
                                                       ENABLE_VIRTUAL_TERMINAL_PROCESSING)))
      g_outModeChanged = false;
  }
  g_savedAttributes = info.wAttributes;
  g_background = WORD(info.wAttributes & ~0x0F);
  g_left = info.srWindow.Left;
  g_top = info.srWindow.Top;
  g_bufferRows = info.dwSize.Y;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns < 1 || rows < 1) columns = FallbackColumns, rows = FallbackRows;
  g_shownColumns = columns;
  if (columns < FallbackColumns) columns = FallbackColumns;
  // A window taller than the model: the model is its bottom rows.
  if (rows > ScreenMaxRows) {
    g_top = SHORT(g_top + rows - ScreenMaxRows);
    rows = ScreenMaxRows;
  }
  int row = info.dwCursorPosition.Y - g_top + 1, column = info.dwCursorPosition.X - g_left + 1;
  if (row < 1 || row > rows) row = rows;  // the cursor out of the window: its last row
  if (column < 1) column = 1;
  ScreenReset(&g_screen, columns, rows, column, row, ColourLightGrey);
}

int ConsoleWrite(const uint8_t* text, uint16_t length) {
  Ready();
  for (uint16_t i = 0; i < length; ++i) {
    const int column = g_screen.X, row = g_screen.Y;
    const ScreenEffect effect = ScreenPut(&g_screen, text[i]);
    if (Plain()) {
      if (effect.Wrapped) EmitRow(g_screen.Y - 1);
      continue;
    }
    MarkDirty(row, column, column);
    Mirror(effect);
    if (effect.Wrapped || g_changes >= ChangesPerShow) Show();
  }
  return ErrNone;
}

int ConsoleWriteChar(uint32_t codePoint, uint8_t width) {
  Ready();
  const ScreenEffect effect = ScreenPutChar(&g_screen, codePoint, width);
  if (Plain()) {
    if (effect.WrappedBefore) EmitRow(g_screen.Y - (effect.Wrapped ? 2 : 1));
    if (effect.Wrapped) EmitRow(g_screen.Y - 1);
    return ErrNone;
  }
  // Where the character went: the row and column it ends in, seen from the
  // cursor after it.
  int row = effect.Wrapped ? g_screen.Y - 1 : g_screen.Y;
  int last = effect.Wrapped ? g_screen.Columns : g_screen.X - 1;
  if (effect.Scrolled && effect.Wrapped) row = g_screen.Rows - 1;
  const int first = last - (width > 1 && g_screen.Columns > 1 ? 1 : 0);
  // The scroll is mirrored before the character's cells are marked, so that
  // the marks land on the rows the model now has.
  Mirror(effect);
  MarkDirty(row, first, last);
  if (effect.Wrapped || effect.WrappedBefore || g_changes >= ChangesPerShow) Show();
  return ErrNone;
}

int ConsoleLineEnd() {
  Ready();
  const ScreenEffect effect = ScreenLineEnd(&g_screen);
  if (Plain()) return EmitRow(g_screen.Y - 1);
  Mirror(effect);
  Show();  // a completed row is shown at once
  return ErrNone;
}

int ConsoleGotoXY(int column, int row) {
  Ready();
  ScreenGoto(&g_screen, column, row);
  return ErrNone;
}

int ConsoleWhereX() {
  Ready();
  return g_screen.X;
}

int ConsoleWhereY() {
  Ready();
  return g_screen.Y;
}

int ConsoleClearEol() {
  Ready();
  ScreenClearEol(&g_screen);
  if (!Plain()) MarkDirty(g_screen.Y, g_screen.X, g_screen.Columns);
  return ErrNone;
}

int ConsoleTextColor(uint8_t colour) {
  Ready();
  g_screen.Colour = colour;
  return ErrNone;
}

namespace {

// The PC key of a console key event: a character as its CP437 byte, an
// extended key as 0 and its scan code; false for what gives no key (a key
// going up, a modifier alone, a character CP437 lacks).
bool KeyFromEvent(const KEY_EVENT_RECORD& e) {
  if (!e.bKeyDown) return false;
  if (e.wVirtualKeyCode == VK_ESCAPE) {  // its character may be 0
    g_pending[g_pendingCount++] = 27;
    return true;
  }
  const WCHAR c = e.uChar.UnicodeChar;
  const DWORD alt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED, ctrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  if ((e.dwControlKeyState & alt) != 0 && (e.dwControlKeyState & ctrl) == 0 && c < 0x80 &&
      ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
    // Alt with a letter: 0 and the letter's scan code, as the BIOS gives it
    // (Ctrl with Alt is AltGr: its character is the key).
    g_pending[g_pendingCount++] = uint8_t(e.wVirtualScanCode);
    g_pending[g_pendingCount++] = 0;
    return true;
  }
  if (c != 0) {
    const uint8_t byte = Utf8KeyToCp437(c);
    if (byte == 0) return false;
    g_pending[g_pendingCount++] = byte;
    return true;
  }
  switch (e.wVirtualKeyCode) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
    case VK_LWIN: case VK_RWIN: case VK_APPS: case 0:
      return false;
  }
  uint8_t scan = uint8_t(e.wVirtualScanCode);
  if (scan == 0x57) scan = 0x85;  // F11 and F12 as a PC BIOS gives them
  else if (scan == 0x58) scan = 0x86;
  if (scan == 0) return false;
  g_pending[g_pendingCount++] = scan;  // given second: the queue is taken from its end
  g_pending[g_pendingCount++] = 0;
  return true;
}

// Plain mode: waits up to `ms` for a byte on standard input; false when
// none came in time. A file or a closed pipe always has an answer.
bool InputWithin(HANDLE in, DWORD ms) {
  if (GetFileType(in) != FILE_TYPE_PIPE) return true;
  for (DWORD waited = 0;; waited += 10) {
    DWORD available = 0;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    if (waited >= ms) return false;
    Sleep(10);
  }
}

int PlainKeyRead(uint8_t* key) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    if (KeyDecoderNext(&g_keys, key)) return ErrNone;
    if (g_inputEnded) {
      KeyDecoderTimeout(&g_keys);
      if (KeyDecoderNext(&g_keys, key)) return ErrNone;
      return ErrDiskReadError;
    }
    if (KeyDecoderInSequence(&g_keys) && !InputWithin(in, EscWaitMs)) {
      KeyDecoderTimeout(&g_keys);
      continue;
    }
    uint8_t byte;
    DWORD got = 0;
    if (!ReadFile(in, &byte, 1, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) return ErrorFromSystem(error);
      got = 0;
    }
    if (got == 1)
      KeyDecoderFeed(&g_keys, byte);
    else
      g_inputEnded = true;
  }
}

}  // namespace

int KeyRead(uint8_t* key) {
  StopPoint();
  Ready();
  if (Plain()) return PlainKeyRead(key);
  Show();  // what asks for the key is on the screen before we wait
  while (g_pendingCount == 0) {
    // Woken by a key or by the end that Ctrl-C asks for.
    HANDLE waits[2] = {g_in, StopEvent()};
    WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    StopPoint();
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(g_in, &record, 1, &got)) return ErrorFromSystem(GetLastError());
    if (got == 1 && record.EventType == KEY_EVENT) KeyFromEvent(record.Event.KeyEvent);
  }
  *key = g_pending[--g_pendingCount];
  return ErrNone;
}
