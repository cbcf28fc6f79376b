#include "platform/portable/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ScreenModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenReset(&screen, 10, 3, 1, 1, 7); }

  void Put(const std::string& text) {
    for (char c : text) ScreenPut(&screen, uint8_t(c));
  }

  std::string Row(int y) const {
    std::string s;
    for (int x = 0; x < screen.Columns; ++x) s += char(screen.Cells[y - 1][x].Char);
    return s;
  }

  // A row with a name's characters: 'W' a wide one's first cell, '-' its
  // tail, 'c' a narrow one, bytes as themselves.
  std::string Kinds(int y) const {
    std::string s;
    for (int x = 0; x < screen.Columns; ++x) {
      const ScreenCell c = screen.Cells[y - 1][x];
      if (c.Kind == CellWideTail)
        s += '-';
      else if (c.Kind == CellCode)
        s += c.Char == Wide ? 'W' : 'c';
      else
        s += char(c.Char);
    }
    return s;
  }

  static constexpr uint32_t Wide = 0x65E5;  // a CJK ideograph, two cells

  ScreenModel screen;
};

TEST_F(ScreenModelTest, ByteInLastColumnMovesToStartOfNextRowAtOnce) {
  Put("123456789");
  EXPECT_EQ(screen.X, 10);
  const ScreenEffect effect = ScreenPut(&screen, 'X');
  EXPECT_TRUE(effect.Wrapped);
  EXPECT_FALSE(effect.Scrolled);
  EXPECT_EQ(screen.X, 1);
  EXPECT_EQ(screen.Y, 2);
  EXPECT_EQ(Row(1), "123456789X");
}

TEST_F(ScreenModelTest, WrapAndLineEndOnLastRowScrollTheGridUp) {
  Put("first");
  ScreenLineEnd(&screen);
  Put("second");
  ScreenLineEnd(&screen);
  EXPECT_TRUE(ScreenLineEnd(&screen).Scrolled);  // from the last row
  EXPECT_EQ(screen.Y, 3);
  EXPECT_EQ(screen.Scrolled, 1);
  EXPECT_EQ(Row(1), "second    ");
  EXPECT_EQ(Row(3), "          ");

  Put("0123456789");  // fills the last row and wraps below it
  EXPECT_EQ(screen.Scrolled, 2);
  EXPECT_EQ(screen.X, 1);
  EXPECT_EQ(screen.Y, 3);
  EXPECT_EQ(Row(2), "0123456789");
  EXPECT_EQ(Row(3), "          ");
}

TEST_F(ScreenModelTest, LineEndAboveLastRowDoesNotScroll) {
  Put("abc");
  const ScreenEffect effect = ScreenLineEnd(&screen);
  EXPECT_FALSE(effect.Scrolled);
  EXPECT_EQ(screen.X, 1);
  EXPECT_EQ(screen.Y, 2);
  EXPECT_EQ(screen.Scrolled, 0);
}

TEST_F(ScreenModelTest, ClearEolBlanksInCurrentColourAndKeepsCursor) {
  Put("abcdefghij");
  ScreenGoto(&screen, 4, 1);
  screen.Colour = 12;
  ScreenClearEol(&screen);
  EXPECT_EQ(Row(1), "abc       ");
  EXPECT_EQ(screen.X, 4);
  EXPECT_EQ(screen.Y, 1);
  EXPECT_EQ(screen.Cells[0][3].Colour, 12);
  EXPECT_EQ(screen.Cells[0][9].Colour, 12);
  EXPECT_EQ(screen.Cells[0][2].Colour, 7);
}

TEST_F(ScreenModelTest, GotoOffScreenDoesNothing) {
  ScreenGoto(&screen, 5, 2);
  for (auto [x, y] : {std::pair{0, 1}, {11, 1}, {1, 0}, {1, 4}, {-3, -3}}) {
    EXPECT_FALSE(ScreenGoto(&screen, x, y)) << x << "," << y;
    EXPECT_EQ(screen.X, 5);
    EXPECT_EQ(screen.Y, 2);
  }
  EXPECT_TRUE(ScreenGoto(&screen, 10, 3));
  EXPECT_EQ(screen.X, 10);
  EXPECT_EQ(screen.Y, 3);
}

TEST_F(ScreenModelTest, ResetClampsSizeAndCursor) {
  ScreenReset(&screen, 1000, 1000, 2000, 2000, 7);
  EXPECT_EQ(screen.Columns, ScreenMaxColumns);
  EXPECT_EQ(screen.Rows, ScreenMaxRows);
  EXPECT_EQ(screen.X, ScreenMaxColumns);
  EXPECT_EQ(screen.Y, ScreenMaxRows);
  ScreenReset(&screen, 0, 0, 0, 0, 7);
  EXPECT_EQ(screen.Columns, 1);
  EXPECT_EQ(screen.Rows, 1);
  EXPECT_EQ(screen.X, 1);
  EXPECT_EQ(screen.Y, 1);
}

}  // namespace

namespace {

TEST_F(ScreenModelTest, CellIsThirtyTwoBitsAndHoldsAnyCodePoint) {
  static_assert(sizeof(ScreenCell) == 4);
  ScreenPutChar(&screen, 0x10FFFD, 1);
  EXPECT_EQ(screen.Cells[0][0].Char, 0x10FFFDu);
  EXPECT_EQ(screen.Cells[0][0].Kind, CellCode);
  ScreenPut(&screen, 0xE9);  // a byte stays a byte: the CP437 glyph, not U+00E9
  EXPECT_EQ(screen.Cells[0][1].Char, 0xE9u);
  EXPECT_EQ(screen.Cells[0][1].Kind, CellByte);
}

TEST_F(ScreenModelTest, WideCharacterTakesTwoCells) {
  Put("ab");
  const ScreenEffect effect = ScreenPutChar(&screen, Wide, 2);
  EXPECT_FALSE(effect.Wrapped || effect.WrappedBefore || effect.Scrolled);
  ScreenPutChar(&screen, 0xFC, 1);
  EXPECT_EQ(Kinds(1), "abW-c     ");
  EXPECT_EQ(screen.X, 6);
}

TEST_F(ScreenModelTest, WideCharacterEndingInLastColumnWrapsAfter) {
  Put("12345678");
  const ScreenEffect effect = ScreenPutChar(&screen, Wide, 2);
  EXPECT_TRUE(effect.Wrapped);
  EXPECT_FALSE(effect.WrappedBefore);
  EXPECT_EQ(Kinds(1), "12345678W-");
  EXPECT_EQ(screen.X, 1);
  EXPECT_EQ(screen.Y, 2);
}

TEST_F(ScreenModelTest, WideCharacterStartingInLastColumnMovesToNextRowFirst) {
  Put("123456789");
  const ScreenEffect effect = ScreenPutChar(&screen, Wide, 2);
  EXPECT_TRUE(effect.WrappedBefore);
  EXPECT_FALSE(effect.Wrapped);
  EXPECT_FALSE(effect.Scrolled);
  EXPECT_EQ(Kinds(1), "123456789 ");  // the last column is left as it was
  EXPECT_EQ(Kinds(2), "W-        ");
  EXPECT_EQ(screen.X, 3);
  EXPECT_EQ(screen.Y, 2);
  // A narrow one in the last column goes there, as a byte does.
  ScreenGoto(&screen, 10, 2);
  EXPECT_TRUE(ScreenPutChar(&screen, 0xFC, 1).Wrapped);
  EXPECT_EQ(Kinds(2), "W-       c");
}

TEST_F(ScreenModelTest, WideCharacterMovingOnFromTheLastRowScrolls) {
  ScreenGoto(&screen, 10, 3);
  const ScreenEffect effect = ScreenPutChar(&screen, Wide, 2);
  EXPECT_TRUE(effect.WrappedBefore);
  EXPECT_TRUE(effect.Scrolled);
  EXPECT_EQ(screen.Scrolled, 1);
  EXPECT_EQ(screen.Y, 3);
  EXPECT_EQ(screen.X, 3);
  EXPECT_EQ(Kinds(3), "W-        ");
}

TEST_F(ScreenModelTest, WritingOverHalfAWideCharacterBlanksTheOtherHalf) {
  // Over its tail, over its first cell, and a clear from its tail on.
  ScreenPutChar(&screen, Wide, 2);
  ScreenPutChar(&screen, Wide, 2);
  ScreenPutChar(&screen, Wide, 2);
  ScreenGoto(&screen, 2, 1);
  ScreenPut(&screen, 'x');
  ScreenGoto(&screen, 3, 1);
  ScreenPut(&screen, 'y');
  EXPECT_EQ(Kinds(1), " xy W-    ");
  ScreenGoto(&screen, 6, 1);
  ScreenClearEol(&screen);
  EXPECT_EQ(Kinds(1), " xy       ");
}

TEST_F(ScreenModelTest, WideCharacterOnOneColumnScreenTakesTheOneCell) {
  ScreenReset(&screen, 1, 2, 1, 1, 7);
  const ScreenEffect effect = ScreenPutChar(&screen, Wide, 2);
  EXPECT_TRUE(effect.Wrapped);
  EXPECT_FALSE(effect.WrappedBefore);
  EXPECT_EQ(Kinds(1), "W");
  EXPECT_EQ(screen.Y, 2);
}

}  // namespace

namespace {

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.Char == b.Char && a.Kind == b.Kind && a.Colour == b.Colour;
}

// A run put at once leaves the grid as its bytes put one by one would, from
// every column, over wide characters cut at either end of the run, and it
// stops short of the last column, where the next byte would wrap.
TEST(ScreenPutRunTest, AgreesWithBytesPutOneByOne) {
  const uint8_t text[] = "0123456789";
  for (int lead : {0, 1}) {  // wide characters from column 1 or 2: their halves on either parity
    for (int x = 1; x <= 10; ++x) {
      for (int count = 0; count <= 10; ++count) {
        ScreenModel bytewise;
        ScreenReset(&bytewise, 10, 2, 1, 1, 7);
        if (lead) ScreenPut(&bytewise, '.');
        while (bytewise.Y == 1 && bytewise.X < 10) ScreenPutChar(&bytewise, 0x65E5, 2);
        ScreenGoto(&bytewise, x, 1);
        bytewise.Colour = 12;
        ScreenModel run = bytewise;

        const int put = ScreenPutRun(&run, text, count);
        const int room = 10 - x;  // the cells before the last column
        ASSERT_EQ(put, count < room ? count : room) << "x " << x << " count " << count;
        for (int i = 0; i < put; ++i) ScreenPut(&bytewise, text[i]);
        EXPECT_EQ(run.X, bytewise.X);
        EXPECT_EQ(run.Y, 1);
        for (int c = 0; c < 10; ++c)
          EXPECT_TRUE(SameCell(run.Cells[0][c], bytewise.Cells[0][c]))
              << "lead " << lead << " x " << x << " count " << count << " column " << c + 1;
      }
    }
  }
}

}  // namespace
