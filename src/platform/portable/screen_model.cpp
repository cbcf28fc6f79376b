#include "platform/portable/screen_model.h"

#include <stddef.h>

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void BlankRow(ScreenModel* s, int row, int fromColumn) {
  for (int x = fromColumn; x <= s->Columns; ++x) s->Cells[row - 1][x - 1] = ScreenCell{0x20, s->Colour};
}

// The cursor moves down one row; below the last row the grid scrolls up.
bool NextRow(ScreenModel* s) {
  if (s->Y < s->Rows) {
    ++s->Y;
    return false;
  }
  __builtin_memmove(&s->Cells[0][0], &s->Cells[1][0], sizeof s->Cells[0] * size_t(s->Rows - 1));
  BlankRow(s, s->Rows, 1);
  ++s->Scrolled;
  return true;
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
  s->Cells[s->Y - 1][s->X - 1] = ScreenCell{byte, s->Colour};
  ScreenEffect effect{false, false};
  if (s->X < s->Columns) {
    ++s->X;
  } else {
    s->X = 1;
    effect.Wrapped = true;
    effect.Scrolled = NextRow(s);
  }
  return effect;
}

ScreenEffect ScreenLineEnd(ScreenModel* s) {
  s->X = 1;
  return ScreenEffect{false, NextRow(s)};
}

bool ScreenGoto(ScreenModel* s, int x, int y) {
  if (x < 1 || x > s->Columns || y < 1 || y > s->Rows) return false;
  s->X = x;
  s->Y = y;
  return true;
}

void ScreenClearEol(ScreenModel* s) { BlankRow(s, s->Y, s->X); }
