// The console and keyboard of DOS: the text screen is the video memory
// itself (B800h, or B000h on a monochrome adapter), written cell by cell,
// every byte as its CP437 glyph, so no byte acts as a control code; the
// cursor is the BIOS cursor (INT 10h), kept where ours is after every
// call. The screen's size is the BIOS's: its columns, its rows from the
// BIOS data area (25 where the adapter keeps none). A line end below the
// last row scrolls the screen up by the BIOS.
//
// What we write takes the foreground colour the core sets on the
// background found under the cursor at the start; that colour is put back
// on the rest of the cursor's row at every end, so the shell's prompt is
// in it.
//
// Keys come from INT 16h, as the BIOS gives them: a character as its byte,
// an extended key as 0 and its scan code. Ctrl-C (key 3) and Ctrl-Break
// end the run (Interrupted).
#include "format/cp437.h"
#include "format/name_text.h"
#include "platform/dos/dos_body.h"
#include "platform/platform.h"

namespace {

enum : uint16_t { BiosData = 0x40, ColourVideo = 0xB800, MonochromeVideo = 0xB000 };
enum : uint8_t { Video = 0x10, Keyboard = 0x16, MonochromeMode = 7 };

bool g_ready, g_restored;
uint16_t g_video;        // the video memory's segment
uint16_t g_pageStart;    // the offset of the active page in it
uint8_t g_page;          // the active page
int g_columns, g_rows;
int g_x, g_y;            // from 1
uint8_t g_savedColour;   // the attribute found under the cursor
uint8_t g_attribute;     // what we write in: the core's colour on the background found
uint8_t g_pendingScan;   // the second half of an extended key; 0: none

void Bios(uint8_t number, DosRegs* r) { DosInterrupt(number, r); }

uint16_t CellOffset(int x, int y) { return uint16_t(g_pageStart + ((y - 1) * g_columns + (x - 1)) * 2); }

void PlaceCursor() {
  DosRegs r = {0x0200, uint16_t(g_page << 8), 0, uint16_t((g_y - 1) << 8 | (g_x - 1)), 0, 0, 0};
  Bios(Video, &r);
}

void Ready() {
  CheckBreak();
  if (!g_ready) ConsoleInit();
}

// The cursor moves down one row; below the last row the screen scrolls up
// and the new row is blank in the current colour.
void NextRow() {
  if (g_y < g_rows) {
    ++g_y;
    return;
  }
  DosRegs r = {0x0601, uint16_t(g_attribute << 8), 0, uint16_t((g_rows - 1) << 8 | (g_columns - 1)), 0, 0, 0};
  Bios(Video, &r);
}

void Put(uint8_t byte) {
  FarPokeWord(g_video, CellOffset(g_x, g_y), uint16_t(g_attribute << 8 | byte));
  if (g_x < g_columns) {
    ++g_x;
  } else {
    g_x = 1;
    NextRow();
  }
}

}  // namespace

void ConsoleInit() {
  if (g_ready) return;
  g_ready = true;
  DosRegs r = {0x0F00, 0, 0, 0, 0, 0, 0};
  Bios(Video, &r);
  g_video = (r.Ax & 0xFF) == MonochromeMode ? MonochromeVideo : ColourVideo;
  g_columns = r.Ax >> 8;
  g_page = uint8_t(r.Bx >> 8);
  if (g_columns < 1) g_columns = 80;
  const uint8_t lastRow = FarPeek(BiosData, 0x84);
  g_rows = lastRow != 0 ? lastRow + 1 : 25;
  g_pageStart = FarPeekWord(BiosData, 0x4E);
  r = {0x0300, uint16_t(g_page << 8), 0, 0, 0, 0, 0};
  Bios(Video, &r);
  g_x = (r.Dx & 0xFF) + 1;
  g_y = (r.Dx >> 8) + 1;
  if (g_x > g_columns) g_x = g_columns;
  if (g_y > g_rows) g_y = g_rows;
  g_savedColour = uint8_t(FarPeekWord(g_video, CellOffset(g_x, g_y)) >> 8);
  g_attribute = uint8_t((g_savedColour & 0xF0) | ColourLightGrey);
}

void ConsoleRestore() {
  if (!g_ready || g_restored) return;
  g_restored = true;
  for (int x = g_x; x <= g_columns; ++x) {
    const uint16_t at = CellOffset(x, g_y);
    FarPokeWord(g_video, at, uint16_t(g_savedColour << 8 | (FarPeekWord(g_video, at) & 0xFF)));
  }
  PlaceCursor();
}

int ConsoleWrite(const uint8_t* text, uint16_t length) {
  Ready();
  for (uint16_t i = 0; i < length; ++i) Put(text[i]);
  PlaceCursor();
  return ErrNone;
}

// A name's character as its CP437 glyph where the code page has one, else
// as '?' in each of its cells.
int ConsoleWriteChar(uint32_t codePoint, uint8_t width) {
  Ready();
  const uint8_t byte = Utf8KeyToCp437(codePoint);
  if (width > 1 && g_x == g_columns && g_columns > 1) {
    g_x = 1;
    NextRow();
  }
  if (byte != 0) {
    Put(byte);
    if (width > 1) Put(' ');
  } else {
    for (int i = 0; i < (width > 1 ? 2 : 1); ++i) Put('?');
  }
  PlaceCursor();
  return ErrNone;
}

int ConsoleLineEnd() {
  Ready();
  g_x = 1;
  NextRow();
  PlaceCursor();
  return ErrNone;
}

int ConsoleGotoXY(int column, int row) {
  Ready();
  if (column < 1 || column > g_columns || row < 1 || row > g_rows) return ErrNone;
  g_x = column;
  g_y = row;
  PlaceCursor();
  return ErrNone;
}

int ConsoleWhereX() {
  Ready();
  return g_x;
}

int ConsoleWhereY() {
  Ready();
  return g_y;
}

int ConsoleClearEol() {
  Ready();
  for (int x = g_x; x <= g_columns; ++x) FarPokeWord(g_video, CellOffset(x, g_y), uint16_t(g_attribute << 8 | ' '));
  return ErrNone;
}

int ConsoleTextColor(uint8_t colour) {
  Ready();
  g_attribute = uint8_t((g_savedColour & 0xF0) | (colour & 0x0F));
  return ErrNone;
}

int KeyRead(uint8_t* key) {
  Ready();
  if (g_pendingScan != 0) {
    *key = g_pendingScan;
    g_pendingScan = 0;
    return ErrNone;
  }
  DosRegs r = {0x0000, 0, 0, 0, 0, 0, 0};
  Bios(Keyboard, &r);
  // Ctrl-Break leaves the word 0 in the keyboard's buffer behind it.
  if ((r.Ax & 0xFF) == 3 || r.Ax == 0) DosBreakSeen = 1;
  CheckBreak();
  if ((r.Ax & 0xFF) == 0) {
    *key = 0;
    g_pendingScan = uint8_t(r.Ax >> 8);
    return ErrNone;
  }
  *key = uint8_t(r.Ax);
  return ErrNone;
}
