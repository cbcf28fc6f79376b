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
