/*
 * Draws on a grid of 25 rows by 80 columns and reads it back cell by cell. A cell pairs a
 * character with an attribute, and each drawing test starts with a new screen, so a cell that must
 * stay untouched is compared with ConsoleCell{}. Text and fills run through the grid as one line
 * of 2000 cells, while a start position is checked by row and column.
 */
#include "support/console/console_screen.h"

#include <gtest/gtest.h>

namespace veltra::support {
namespace {

using S = ConsoleScreen;

TEST(ConsoleScreen, StyleTable) {
  struct Case { int style; uint8_t character; uint8_t attribute; };
  const Case cases[] = {{0, 0xB1, 0x07}, {1, ' ', 0x1F}, {2, ' ', 0x9F}, {3, 0x1D, 0x98},
                        {4, 0x1D, 0x9E}, {5, 0xB1, 0x08}, {6, ' ', 0x07}, {15, ' ', 0x07}};
  for (const Case& c : cases) {
    EXPECT_EQ(S::style(c.style).character, c.character) << c.style;
    EXPECT_EQ(S::style(c.style).attribute, c.attribute) << c.style;
  }
}

TEST(ConsoleScreen, TextAndFillRunOnAcrossRowsAndStopAtTheLastCell) {
  S s;
  // a and b take the last two columns of row 0; c and d go on at row 1, columns 0 and 1.
  s.drawText(0, 78, "abcd", S::kBox);
  EXPECT_EQ(s.text(0, 78, 4), "abcd");
  EXPECT_EQ(s.cell(1, 1).attribute, 0x9F);
  EXPECT_EQ(s.cell(1, 2), ConsoleCell{});

  // Row 24, column 75 is cell 1995, so 5 of the 100 fit.
  s.fill(24, 75, 100, S::kTitleBar);  // clipped at cell 2000
  EXPECT_EQ(s.cell(24, 79).attribute, 0x1F);
  EXPECT_EQ(s.cell(24, 74), ConsoleCell{});

  s.fill(1, 0, (S::kRows - 1) * S::kColumns, S::kDesktop);
  EXPECT_EQ(s.cell(1, 0).character, 0xB1);
  EXPECT_EQ(s.cell(24, 79).character, 0xB1);
  EXPECT_EQ(s.cell(0, 0), ConsoleCell{});
}

TEST(ConsoleScreen, CallsOutsideTheScreenOrWithUnknownStylesDrawNothing) {
  S s;
  s.drawChar(25, 0, 'x', S::kBox);
  // Counted as a plain cell number this would be row 1, column 0, so the column needs a check of
  // its own.
  s.drawChar(0, 80, 'x', S::kBox);
  s.drawChar(-1, 5, 'x', S::kBox);
  s.drawText(0, -1, "x", S::kBox);
  s.fill(3, 3, 5, 16);
  s.fill(3, 3, -5, S::kBox);
  s.drawText(3, 3, nullptr, S::kBox);
  for (int r = 0; r < S::kRows; ++r)
    for (int c = 0; c < S::kColumns; ++c) ASSERT_EQ(s.cell(r, c), ConsoleCell{}) << r << "," << c;
}

TEST(ConsoleScreen, ClearScreenLeavesSpacesWithAttributeZero) {
  S s;
  s.fill(0, 0, S::kCells, S::kBarFilled);
  s.clearScreen();
  EXPECT_EQ(s.cell(0, 0), (ConsoleCell{' ', 0}));
  EXPECT_EQ(s.cell(24, 79), (ConsoleCell{' ', 0}));
}

TEST(ConsoleScreen, BoxFrameInteriorAndShadow) {
  S s;
  // Corners are inclusive: the frame leaves rows 9 to 14 and columns 10 to 69, 60 wide, for the
  // interior.
  s.drawBox(8, 9, 15, 70);
  EXPECT_EQ(s.cell(8, 9).character, S::kTopLeft);
  EXPECT_EQ(s.cell(8, 70).character, S::kTopRight);
  EXPECT_EQ(s.cell(15, 9).character, S::kBottomLeft);
  EXPECT_EQ(s.cell(15, 70).character, S::kBottomRight);
  EXPECT_EQ(s.text(8, 10, 60), std::string(60, char(S::kTopEdge)));
  EXPECT_EQ(s.text(15, 10, 60), std::string(60, char(S::kBottomEdge)));
  for (int r = 9; r < 15; ++r) {
    EXPECT_EQ(s.cell(r, 9).character, S::kLeftEdge);
    EXPECT_EQ(s.cell(r, 70).character, S::kRightEdge);
    EXPECT_EQ(s.text(r, 10, 60), std::string(60, ' '));
  }
  for (int r = 8; r <= 15; ++r)
    for (int c = 9; c <= 70; ++c) ASSERT_EQ(s.cell(r, c).attribute, 0x9F) << r << "," << c;

  // Right shadow: rows 9..16, columns 71 and 72; bottom shadow: row 16, columns 11..71.
  const ConsoleCell shadow{0xB1, 0x08};
  EXPECT_EQ(s.cell(8, 71), ConsoleCell{});
  for (int r = 9; r <= 16; ++r) {
    EXPECT_EQ(s.cell(r, 71), shadow) << r;
    EXPECT_EQ(s.cell(r, 72), shadow) << r;
    EXPECT_EQ(s.cell(r, 73), ConsoleCell{}) << r;
  }
  EXPECT_EQ(s.cell(16, 10), ConsoleCell{});
  // The right shadow reaches down to row 16 too, so column 72 is covered here.
  for (int c = 11; c <= 72; ++c) EXPECT_EQ(s.cell(16, c), shadow) << c;
  EXPECT_EQ(s.cell(17, 11), ConsoleCell{});
}

}  // namespace
}  // namespace veltra::support
