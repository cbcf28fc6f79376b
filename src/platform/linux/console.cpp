// The console and keyboard on the controlling terminal (/dev/tty), never on
// standard output. The ScreenModel is the truth about the screen: every
// operation updates it and then sends the terminal exactly what keeps the
// terminal in step with it, so the DOS rules hold whatever the terminal's own
// habits are (its deferred wrap in the last column in particular).
//
// The screen is never narrower than 80 columns: on a narrower terminal the
// model stays 80 wide, the terminal's own autowrap is off while we run, and
// what stands beyond the terminal's last column is not sent, so nothing
// wraps or scrolls that would not on an 80-column screen.
//
// The terminal keeps its signal keys: Ctrl-C and Ctrl-\ end the run through
// the end signals, Ctrl-Z stops it with the terminal given back
// (ConsoleSuspend) and, once continued, raw again with the screen redrawn
// from the model.
//
// Without a controlling terminal the same model runs, keys come from standard
// input, and every row of the screen goes to standard error as a plain line
// once the cursor has left it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/error_table.h"
#include "platform/portable/key_decoder.h"
#include "platform/platform.h"
#include "platform/linux/linux_body.h"
#include "format/cp437.h"
#include "format/name_text.h"
#include "platform/portable/screen_model.h"

namespace {

enum : int {
  FallbackColumns = 80,
  FallbackRows = 25,
  EscWaitMs = 50,        // a lone ESC: nothing follows within this time
  ReportWaitMs = 300,    // the longest wait for a byte of the cursor position report
  RoomWaitAtEndMs = 500, // at an end by signal, the longest wait for the terminal to take output
};

bool g_ready;                // ConsoleInit has run
int g_tty = -1;              // the terminal, or -1: plain mode
int g_rowOffset;             // terminal rows above the modelled screen
ScreenModel g_screen;
KeyDecoder g_keys;
bool g_inputEnded;           // standard input has no more bytes
int g_ttyColumns;            // the terminal's width: nothing is sent beyond it
struct termios g_savedModes;
struct termios g_rawModes;
volatile sig_atomic_t g_modesChanged;
volatile sig_atomic_t g_colourChanged;
volatile sig_atomic_t g_restored;
volatile sig_atomic_t g_ending;  // ConsoleRestoreSoon: waits for room are short
volatile sig_atomic_t g_autowrapOff;  // the terminal is narrower than the model
volatile sig_atomic_t g_resumed;      // continued after a stop: the screen is to be redrawn

}  // namespace

int WriteAll(int fd, const void* data, unsigned count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= unsigned(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {  // a descriptor left non-blocking
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, g_ending ? RoomWaitAtEndMs : -1) == 0) return ErrHardwareFailure;
    } else {
      return n < 0 ? ErrorFromErrno(errno) : ErrHardwareFailure;
    }
  }
  return ErrNone;
}

namespace {

// Console output is collected and sent in few writes: when the buffer is
// full, when a row has been completed on a terminal, before a key is read,
// and at every end of the run. A write that fails is reported by the
// console operation that sent it, or by the next one.
struct Output {
  uint8_t Bytes[2048];
  unsigned Length;
  int Error;  // the first failure not reported yet
};
Output g_out;

bool Plain();

void OutSend() {
  if (g_out.Length > 0) {
    const int error = WriteAll(Plain() ? STDERR_FILENO : g_tty, g_out.Bytes, g_out.Length);
    if (g_out.Error == ErrNone) g_out.Error = error;
  }
  g_out.Length = 0;
}

// What became of the writes since the last look.
int OutResult() {
  const int error = g_out.Error;
  g_out.Error = ErrNone;
  return error;
}

void OutBytes(const void* bytes, unsigned count) {
  if (g_out.Length + count > sizeof g_out.Bytes) OutSend();
  __builtin_memcpy(g_out.Bytes + g_out.Length, bytes, count);
  g_out.Length += count;
}

void OutText(const char* text) { OutBytes(text, unsigned(__builtin_strlen(text))); }

void OutNumber(unsigned value) {
  char digits[10];
  unsigned n = 0;
  do digits[n++] = char('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) OutBytes(&digits[--n], 1);
}

// ESC [ row ; column H for a cursor position of the model.
void OutCursorMove() {
  OutText("\x1b[");
  OutNumber(unsigned(g_screen.Y + g_rowOffset));
  OutText(";");
  OutNumber(unsigned(g_screen.X));
  OutText("H");
}

bool BlankCell(const ScreenCell& cell) {
  return cell.Kind == CellByte && (cell.Char == 0x20 || cell.Char == 0x00);
}

// What the terminal is sent for one cell: a byte as its CP437 glyph, a
// name's character as itself; the tail of a wide character is nothing.
void OutCell(const ScreenCell& cell) {
  uint8_t glyph[4];
  if (cell.Kind == CellByte)
    OutBytes(glyph, Cp437ToUtf8(uint8_t(cell.Char), glyph));
  else if (cell.Kind == CellCode)
    OutBytes(glyph, Utf8Encode(cell.Char, glyph));
}

// Whether a column of the model is a column of the terminal.
bool Shown(int column) { return column <= g_ttyColumns; }

// DOS colours order blue, green, red; the terminal's red, green, blue.
void OutColour(uint8_t colour) {
  const unsigned ansi = (colour & 1u) << 2 | (colour & 2u) | (colour & 4u) >> 2;
  OutText("\x1b[");
  OutNumber((colour & 8u ? 90 : 30) + ansi);
  OutText("m");
}

// Plain mode: one row of the model as a line for standard error, its
// trailing blanks left off. Async-signal-safe.
int EmitRow(int row) {
  if (row < 1 || row > g_screen.Rows) return ErrNone;
  const ScreenCell* cells = g_screen.Cells[row - 1];
  int end = g_screen.Columns;
  while (end > 0 && BlankCell(cells[end - 1])) --end;
  for (int x = 0; x < end; ++x) OutCell(cells[x]);
  OutBytes("\n", 1);
  return OutResult();
}

bool RowIsBlank(int row) {
  for (int x = 0; x < g_screen.Columns; ++x)
    if (!BlankCell(g_screen.Cells[row - 1][x])) return false;
  return true;
}

// Waits up to `ms` (-1: for ever) for a byte on `fd`; false when none came.
bool WaitForInput(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true;  // let the read tell what is wrong
  }
}

// Asks the terminal where its cursor is. Bytes typed meanwhile stay in the
// key decoder as keys; the query gives up when the decoder is full or no
// byte has come for ReportWaitMs.
bool AskCursorPosition(int* row, int* column) {
  static const uint8_t Query[] = {0x1b, '[', '6', 'n'};
  OutSend();
  if (WriteAll(g_tty, Query, sizeof Query) != ErrNone) return false;
  KeyDecoderExpectReport(&g_keys);
  for (;;) {
    if (KeyDecoderTakeReport(&g_keys, row, column)) return true;
    if (KeyDecoderRoom(&g_keys) < 2 || !WaitForInput(g_tty, ReportWaitMs)) return false;
    uint8_t byte;
    const ssize_t n = read(g_tty, &byte, 1);
    if (n == 1)
      KeyDecoderFeed(&g_keys, byte);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
      return false;
  }
}

// Our modes on the terminal: raw, and without autowrap when it is narrower
// than the model. Async-signal-safe (the run continued after a stop).
void EnterModes() {
  g_modesChanged = 1;  // before the change, so a signal in between restores
  if (tcsetattr(g_tty, TCSANOW, &g_rawModes) != 0) g_modesChanged = 0;
  if (g_autowrapOff) WriteAll(g_tty, "\x1b[?7l", 5);
}

// Puts back what EnterModes changed, after what the screen needs to show
// text as the terminal had it. Async-signal-safe.
void LeaveModes() {
  static const uint8_t Reset[] = "\x1b[0m\x1b[?25h";
  const unsigned skip = g_colourChanged ? 0 : 4;  // SGR 0 only when a colour was set
  WriteAll(g_tty, Reset + skip, sizeof Reset - 1 - skip);
  if (g_autowrapOff) WriteAll(g_tty, "\x1b[?7h", 5);
  if (g_modesChanged) tcsetattr(g_tty, TCSANOW, &g_savedModes);
}

void SetRawModes() {
  if (tcgetattr(g_tty, &g_savedModes) != 0) return;
  g_rawModes = g_savedModes;
  // No echo, no line editing, no flow control keys, CR arrives as CR; no
  // output processing: every line end is sent as CR LF here. The signal
  // keys stay: Ctrl-C is the interrupt, Ctrl-Z the stop.
  g_rawModes.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN);
  g_rawModes.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  g_rawModes.c_oflag &= ~tcflag_t(OPOST);
  g_rawModes.c_cc[VMIN] = 1;
  g_rawModes.c_cc[VTIME] = 0;
  EnterModes();
}

// The terminal as the model has it, after a stop: whatever was drawn over
// it meanwhile is gone. What was collected and not sent is in the model.
void Redraw() {
  g_resumed = 0;
  g_out.Length = 0;
  OutText("\x1b[2J");
  uint8_t colour = ColourLightGrey;
  for (int y = 1; y <= g_screen.Rows; ++y) {
    const ScreenCell* cells = g_screen.Cells[y - 1];
    int end = g_screen.Columns;
    while (end > 0 && BlankCell(cells[end - 1])) --end;
    if (end == 0) continue;
    OutText("\x1b[");
    OutNumber(unsigned(y + g_rowOffset));
    OutText("H");
    for (int x = 0; x < end; ++x) {
      const bool wide = x + 1 < g_screen.Columns && cells[x + 1].Kind == CellWideTail;
      if (!Shown(x + 1 + wide)) break;
      if (g_colourChanged && cells[x].Colour != colour) OutColour(colour = cells[x].Colour);
      OutCell(cells[x]);
    }
  }
  if (g_colourChanged) OutColour(g_screen.Colour);
  OutCursorMove();
}

void Ready() {
  if (!g_ready) ConsoleInit();
  else if (g_resumed) Redraw();
}

bool Plain() { return g_tty < 0; }

}  // namespace

void ConsoleFlush() {
  if (Plain())
    ConsoleRestore();  // the row under the cursor too: nothing more follows on it
  else if (g_ready)
    OutSend();
}

void ConsoleRestoreSoon() {
  // The terminal's descriptor is this run's own opening of /dev/tty, so no
  // other program sees it turn non-blocking.
  if (!Plain()) {
    int on = 1;
    ioctl(g_tty, FIONBIO, &on);
    g_ending = 1;
  }
  ConsoleRestore();
}

void ConsoleRestore() {
  if (!g_ready || g_restored) return;
  g_restored = 1;
  if (Plain()) {
    // (Rows is 0 when a signal came before the screen was set up.)
    if (g_screen.Rows > 0 && !RowIsBlank(g_screen.Y)) EmitRow(g_screen.Y);
    OutSend();
    return;
  }
  OutSend();
  LeaveModes();
}

void ConsoleSuspend() {
  if (g_ready && !g_restored && !Plain()) LeaveModes();
}

void ConsoleResume() {
  if (!g_ready || g_restored || Plain()) return;
  EnterModes();
  g_resumed = 1;
}

void ConsoleInit() {
  if (g_ready) return;
  g_ready = true;
  KeyDecoderReset(&g_keys);
  InstallEndHandlers();
  g_tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (Plain()) {
    ScreenReset(&g_screen, FallbackColumns, FallbackRows, 1, FallbackRows, ColourLightGrey);
    return;
  }
  int columns = FallbackColumns, rows = FallbackRows;
  struct winsize size;
  if (ioctl(g_tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  g_ttyColumns = columns;
  if (columns < FallbackColumns) {
    columns = FallbackColumns;
    g_autowrapOff = 1;
  }
  // A terminal taller than the model: the model is its bottom rows, where
  // the terminal scrolls too.
  g_rowOffset = rows > ScreenMaxRows ? rows - ScreenMaxRows : 0;
  rows -= g_rowOffset;
  SetRawModes();
  InstallStopHandler();
  int row = rows, column = 1;
  if (AskCursorPosition(&row, &column)) row -= g_rowOffset;
  ScreenReset(&g_screen, columns, rows, column, row, ColourLightGrey);
  // Placing the cursor where the model has it also clears a deferred wrap
  // the terminal may hold from the text before us.
  OutCursorMove();
}

int ConsoleWrite(const uint8_t* text, uint16_t length) {
  Ready();
  for (uint16_t i = 0; i < length; ++i) {
    const int column = g_screen.X;
    const ScreenEffect effect = ScreenPut(&g_screen, text[i]);
    if (Plain()) {
      if (effect.Wrapped) EmitRow(g_screen.Y - 1);
      continue;
    }
    uint8_t glyph[3];
    if (Shown(column)) OutBytes(glyph, Cp437ToUtf8(text[i], glyph));
    if (effect.Wrapped) {
      OutText("\r\n");
      OutSend();  // a completed row is shown at once
    }
  }
  return OutResult();
}

int ConsoleWriteChar(uint32_t codePoint, uint8_t width) {
  Ready();
  int column = g_screen.X;
  const ScreenEffect effect = ScreenPutChar(&g_screen, codePoint, width);
  if (effect.WrappedBefore) column = 1;
  if (Plain()) {
    if (effect.WrappedBefore) EmitRow(g_screen.Y - (effect.Wrapped ? 2 : 1));
    if (effect.Wrapped) EmitRow(g_screen.Y - 1);
    return OutResult();
  }
  // A wide character found no room in the last column: the row is left as
  // it stands, as the model leaves it.
  if (effect.WrappedBefore) OutText("\r\n");
  uint8_t glyph[4];
  if (Shown(column + (width > 1))) OutBytes(glyph, Utf8Encode(codePoint, glyph));
  if (effect.Wrapped) {
    OutText("\r\n");
    OutSend();
  }
  return OutResult();
}

int ConsoleLineEnd() {
  Ready();
  ScreenLineEnd(&g_screen);
  if (Plain()) return EmitRow(g_screen.Y - 1);
  OutText("\r\n");
  OutSend();  // a completed row is shown at once
  return OutResult();
}

int ConsoleGotoXY(int column, int row) {
  Ready();
  if (!ScreenGoto(&g_screen, column, row) || Plain()) return ErrNone;
  OutCursorMove();
  return OutResult();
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
  if (Plain() || !Shown(g_screen.X)) return ErrNone;
  OutText("\x1b[K");
  return OutResult();
}

int ConsoleTextColor(uint8_t colour) {
  Ready();
  g_screen.Colour = colour;
  if (Plain()) return ErrNone;
  g_colourChanged = 1;
  OutColour(colour);
  return OutResult();
}

// Waits until a byte can be read from fd (or reading it would tell what is
// wrong); false when a signal ended the wait first. A stop and
// continuation (Ctrl-Z, fg) must redraw the screen before the wait goes on,
// and the stop signal may come at any moment: the one after the last look
// at g_resumed would otherwise be noticed only at the next key. So it is
// held back outside the wait and let in only inside it, where it ends the
// wait.
bool AwaitKeyByte(int fd) {
  sigset_t stop, outside;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, &outside);
  if (g_resumed) {
    Redraw();
    OutSend();
  }
  struct pollfd p = {fd, POLLIN, 0};
  const int r = ppoll(&p, 1, nullptr, &outside);
  const int reason = errno;
  sigprocmask(SIG_SETMASK, &outside, nullptr);
  return r > 0 || reason != EINTR;
}

int KeyRead(uint8_t* key) {
  Ready();
  OutSend();  // what asks for the key is on the screen before we wait
  if (const int error = OutResult()) return error;
  const int fd = Plain() ? STDIN_FILENO : g_tty;
  for (;;) {
    if (KeyDecoderNext(&g_keys, key)) return ErrNone;
    if (g_inputEnded) {
      KeyDecoderTimeout(&g_keys);
      if (KeyDecoderNext(&g_keys, key)) return ErrNone;
      return ErrDiskReadError;
    }
    if (KeyDecoderInSequence(&g_keys) && !WaitForInput(fd, EscWaitMs)) {
      KeyDecoderTimeout(&g_keys);
      continue;
    }
    if (!AwaitKeyByte(fd)) continue;
    uint8_t byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n == 1) {
      KeyDecoderFeed(&g_keys, byte);
    } else if (n == 0) {
      g_inputEnded = true;
    } else if (errno == EAGAIN) {
      WaitForInput(fd, -1);
    } else if (errno != EINTR) {
      return ErrorFromErrno(errno);
    } else if (g_resumed) {
      Redraw();
      OutSend();
    }
  }
}
