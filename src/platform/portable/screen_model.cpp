#include "platform/portable/screen_model.h"

#include <stddef.h>

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

ScreenCell Cell(uint32_t c, uint8_t kind, uint8_t colour) {
  ScreenCell cell;
  cell.Char = c & 0x1FFFFFu;
  cell.Kind = kind & 7u;
  cell.Colour = colour;
  return cell;
}

void BlankRow(ScreenModel* s, int row, int fromColumn) {
  for (int x = fromColumn; x <= s->Columns; ++x) s->Cells[row - 1][x - 1] = Cell(0x20, CellByte, s->Colour);
}

// The cursor moves down one row; below the last row the grid scrolls up,
// row by row as wide as the screen (the rows are as wide as the widest
// screen, mostly unused).
bool NextRow(ScreenModel* s) {
  if (s->Y < s->Rows) {
    ++s->Y;
    return false;
  }
  for (int r = 1; r < s->Rows; ++r)
    __builtin_memcpy(s->Cells[r - 1], s->Cells[r], sizeof s->Cells[0][0] * size_t(s->Columns));
  BlankRow(s, s->Rows, 1);
  ++s->Scrolled;
  return true;
}

// Writing over one half of a wide character leaves no half of it behind:
// the other half becomes a blank, as on a terminal.
void Unpair(ScreenModel* s, int x) {
  ScreenCell* row = s->Cells[s->Y - 1];
  if (row[x - 1].Kind == CellWideTail && x > 1) row[x - 2] = Cell(0x20, CellByte, row[x - 2].Colour);
  if (x < s->Columns && row[x].Kind == CellWideTail) row[x] = Cell(0x20, CellByte, row[x].Colour);
}

// The cursor steps one cell on, to the next row after the last column.
void Advance(ScreenModel* s, ScreenEffect* effect) {
  if (s->X < s->Columns) {
    ++s->X;
  } else {
    s->X = 1;
    effect->Wrapped = true;
    if (NextRow(s)) effect->Scrolled = true;
  }
}

}  // namespace

void ScreenReset(ScreenModel* s, int columns, int rows, int x, int y, uint8_t colour) {
  s->Columns = Clamp(columns, 1, ScreenMaxColumns);
  s->Rows = Clamp(rows, 1, ScreenMaxRows);
  s->X = Clamp(x, 1, s->Columns);
  s->Y = Clamp(y, 1, s->Rows);
  s->Colour = colour;
  s->Scrolled = 0;
  for (int r = 1; r <= s->Rows; ++r) BlankRow(s, r, 1);
}

ScreenEffect ScreenPut(ScreenModel* s, uint8_t byte) {
  ScreenEffect effect{false, false, false};
  Unpair(s, s->X);
  s->Cells[s->Y - 1][s->X - 1] = Cell(byte, CellByte, s->Colour);
  Advance(s, &effect);
  return effect;
}

int ScreenPutRun(ScreenModel* s, const uint8_t* bytes, int count) {
  int n = s->Columns - s->X;
  if (n > count) n = count;
  if (n <= 0) return 0;
  // Only the run's two ends can cut a wide character in two: one whose tail
  // the first byte covers, or one whose head the last byte covers. Inside
  // the run every half is written over.
  Unpair(s, s->X);
  Unpair(s, s->X + n - 1);
  // One cell made with the run's kind and colour, its byte put in for each
  // and copied whole: a cell stored field by field is read, merged and
  // written again (they are bit fields), and the colour read anew at every
  // cell, as a store might have changed it for all the compiler knows.
  ScreenCell* cell = &s->Cells[s->Y - 1][s->X - 1];
  const ScreenCell made = Cell(0, CellByte, s->Colour);
  for (int i = 0; i < n; ++i) {
    ScreenCell c = made;
    c.Char = bytes[i];
    __builtin_memcpy(&cell[i], &c, sizeof c);
  }
  s->X += n;
  return n;
}

ScreenEffect ScreenPutChar(ScreenModel* s, uint32_t codePoint, uint8_t width) {
  ScreenEffect effect{false, false, false};
  const bool wide = width == 2 && s->Columns >= 2;
  if (wide && s->X == s->Columns) {
    s->X = 1;
    effect.WrappedBefore = true;
    effect.Scrolled = NextRow(s);
  }
  Unpair(s, s->X);
  s->Cells[s->Y - 1][s->X - 1] = Cell(codePoint, CellCode, s->Colour);
  if (wide) {
    Unpair(s, s->X + 1);
    s->Cells[s->Y - 1][s->X] = Cell(0, CellWideTail, s->Colour);
    ++s->X;
  }
  Advance(s, &effect);
  return effect;
}

ScreenEffect ScreenLineEnd(ScreenModel* s) {
  s->X = 1;
  return ScreenEffect{false, NextRow(s), false};
}

bool ScreenGoto(ScreenModel* s, int x, int y) {
  if (x < 1 || x > s->Columns || y < 1 || y > s->Rows) return false;
  s->X = x;
  s->Y = y;
  return true;
}

void ScreenClearEol(ScreenModel* s) {
  if (s->Cells[s->Y - 1][s->X - 1].Kind == CellWideTail) Unpair(s, s->X);
  BlankRow(s, s->Y, s->X);
}
