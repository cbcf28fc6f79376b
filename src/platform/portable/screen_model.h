// A model of the DOS text screen: a grid of cells with a cursor, kept the
// same whatever the real terminal does. A character written in the last
// column moves the cursor to column 1 of the next row at once; a line end
// (or such a wrap) below the last row scrolls the grid up by one row. Moves
// off the screen do nothing. Portable and free of any system call.
//
// A cell holds either a byte, shown as its code page 437 glyph, or a
// character of a UTF-8 name by its code point. A wide character takes two
// cells, the second a tail; one that would start in the last column first
// moves the cursor to the next row, so that it is never cut in two.
#ifndef QRX_PLATFORM_PORTABLE_SCREEN_MODEL_H
#define QRX_PLATFORM_PORTABLE_SCREEN_MODEL_H

#include <stdint.h>

enum : int { ScreenMaxColumns = 256, ScreenMaxRows = 128 };

enum : uint8_t {
  CellByte = 0,      // Char is a byte, shown as its CP437 glyph
  CellCode = 1,      // Char is a code point, shown as itself (one or the first of two cells)
  CellWideTail = 2,  // the second cell of the wide character to its left
};

// 32 bits a cell.
struct ScreenCell {
  uint32_t Char : 21;   // the byte or code point written (0x20 for a blank)
  uint32_t Kind : 3;    // CellByte, CellCode or CellWideTail
  uint32_t Colour : 8;  // the foreground colour it was written in
};

struct ScreenModel {
  int Columns, Rows;   // 1 .. ScreenMaxColumns, 1 .. ScreenMaxRows
  int X, Y;            // cursor, from 1
  uint8_t Colour;      // current foreground colour
  int Scrolled;        // rows scrolled off the top since the start
  ScreenCell Cells[ScreenMaxRows][ScreenMaxColumns];
};

// Sizes are clamped to the maxima; the cursor is clamped onto the screen.
void ScreenReset(ScreenModel* screen, int columns, int rows, int x, int y, uint8_t colour);

// What one operation did to the grid, for a caller that mirrors it.
struct ScreenEffect {
  bool Wrapped;   // the character went into the last column and the cursor moved on
  bool Scrolled;  // the grid scrolled up by one row (at the wrap before or after)
  bool WrappedBefore;  // a wide character found the cursor in the last column:
                       // the cursor went to the next row before it was written
};

ScreenEffect ScreenPut(ScreenModel* screen, uint8_t byte);  // one byte at the cursor
// Bytes at the cursor, as ScreenPut would put them one after the other, but
// only as many as go in before the last column: none of them wraps, so the
// grid does not scroll and the cursor stays on its row. Returns how many
// were put (0 with the cursor in the last column), at most `count`.
int ScreenPutRun(ScreenModel* screen, const uint8_t* bytes, int count);
// One character of a UTF-8 name at the cursor, `width` (1 or 2) cells. On
// a screen of one column a wide character takes the one cell.
ScreenEffect ScreenPutChar(ScreenModel* screen, uint32_t codePoint, uint8_t width);
ScreenEffect ScreenLineEnd(ScreenModel* screen);            // CR LF
bool ScreenGoto(ScreenModel* screen, int x, int y);         // false when off the screen
void ScreenClearEol(ScreenModel* screen);                   // blanks from the cursor on

#endif
