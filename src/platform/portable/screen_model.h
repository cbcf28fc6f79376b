// A model of the DOS text screen: a grid of cells with a cursor, kept the
// same whatever the real terminal does. A byte written in the last column
// moves the cursor to column 1 of the next row at once; a line end (or such
// a wrap) below the last row scrolls the grid up by one row. Moves off the
// screen do nothing. Portable and free of any system call.
#ifndef QRX_PLATFORM_PORTABLE_SCREEN_MODEL_H
#define QRX_PLATFORM_PORTABLE_SCREEN_MODEL_H

#include <stdint.h>

enum : int { ScreenMaxColumns = 256, ScreenMaxRows = 128 };

struct ScreenCell {
  uint8_t Char;    // the byte written (0x20 for a blank)
  uint8_t Colour;  // the foreground colour it was written in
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
  bool Wrapped;   // the byte went into the last column and the cursor moved on
  bool Scrolled;  // the grid scrolled up by one row
};

ScreenEffect ScreenPut(ScreenModel* screen, uint8_t byte);  // one byte at the cursor
ScreenEffect ScreenLineEnd(ScreenModel* screen);            // CR LF
bool ScreenGoto(ScreenModel* screen, int x, int y);         // false when off the screen
void ScreenClearEol(ScreenModel* screen);                   // blanks from the cursor on

#endif
