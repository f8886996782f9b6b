/*
 * Draws characters, texts, fills and shadowed boxes into an array of cells and reads characters
 * back from it. The primitives turn row and column into one linear index through offset() and do
 * nothing when it is -1. Texts and fills then advance that index, which is how they run on across
 * rows. A box is made of these primitives, so the order of its calls decides which one a shared
 * cell keeps.
 */
#include "support/console/console_screen.h"

#include <algorithm>

namespace veltra::support {

namespace {

constexpr uint8_t kShade = 0xB1;  // light shade in the console's code page
constexpr uint8_t kBar = 0x1D;

constexpr ConsoleStyle kStyles[ConsoleScreen::kStyleCount] = {
    {kShade, 0x07},  // 0 desktop
    {' ', 0x1F},     // 1 title bar
    {' ', 0x9F},     // 2 box interior, texts and frame
    {kBar, 0x98},    // 3 empty part of the progress bar
    {kBar, 0x9E},    // 4 filled part of the progress bar
    {kShade, 0x08},  // 5 shadow
    {' ', 0x07},     {' ', 0x07}, {' ', 0x07}, {' ', 0x07}, {' ', 0x07},
    {' ', 0x07},     {' ', 0x07}, {' ', 0x07}, {' ', 0x07}, {' ', 0x07},
};

bool validStyle(int s) { return s >= 0 && s < ConsoleScreen::kStyleCount; }

}  // namespace

// An index out of range gives the last style, a plain space, whereas the drawing methods ignore
// it.
const ConsoleStyle& ConsoleScreen::style(int index) {
  return kStyles[validStyle(index) ? index : kStyleCount - 1];
}

// The column needs its own test: (3, 80) would otherwise become 320, the first cell of row 4.
int ConsoleScreen::offset(int row, int column) {
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return -1;
  return row * kColumns + column;
}

void ConsoleScreen::drawChar(int row, int column, uint8_t character, int s) {
  int at = offset(row, column);
  if (at < 0 || !validStyle(s)) return;
  cells_[at] = ConsoleCell{character, kStyles[s].attribute};
}

void ConsoleScreen::drawText(int row, int column, const char* text, int s) {
  int at = offset(row, column);
  if (at < 0 || !validStyle(s) || !text) return;
  for (; *text && at < kCells; ++text, ++at)
    cells_[at] = ConsoleCell{uint8_t(*text), kStyles[s].attribute};
}

void ConsoleScreen::fill(int row, int column, int count, int s) {
  int at = offset(row, column);
  if (at < 0 || !validStyle(s) || count <= 0) return;
  // Capping count first keeps the sum from overflowing: at 1990 with a huge count it is 3990, then
  // cut to 2000.
  int end = std::min(kCells, at + std::min(count, kCells));
  std::fill(cells_.begin() + at, cells_.begin() + end,
            ConsoleCell{kStyles[s].character, kStyles[s].attribute});
}

void ConsoleScreen::clearScreen() { cells_.fill(ConsoleCell{' ', 0}); }

void ConsoleScreen::drawBox(int top, int left, int bottom, int right) {
  for (int row = top; row <= bottom; ++row) {
    drawChar(row, left, kLeftEdge, kBox);
    drawChar(row, right, kRightEdge, kBox);
    fill(row + 1, right + 1, 2, kShadow);
  }
  for (int column = left + 1; column < right; ++column) {
    drawChar(top, column, kTopEdge, kBox);
    drawChar(bottom, column, kBottomEdge, kBox);
  }
  // The row loop also put edge characters into the four corner cells, so the corners must be drawn
  // after it.
  drawChar(top, left, kTopLeft, kBox);
  drawChar(bottom, left, kBottomLeft, kBox);
  drawChar(top, right, kTopRight, kBox);
  drawChar(bottom, right, kBottomRight, kBox);
  // For a box 8, 9, 15, 70 this covers columns 11 to 71 of row 16; the row loop has already shaded
  // 71 and 72 there.
  fill(bottom + 1, left + 2, right - left, kShadow);
  for (int row = top + 1; row < bottom; ++row) fill(row, left + 1, right - left - 1, kBox);
}

std::string ConsoleScreen::text(int row, int column, int count) const {
  std::string out;
  int at = offset(row, column);
  if (at < 0) return out;
  for (; count > 0 && at < kCells; --count, ++at) out += char(cells_[at].character);
  return out;
}

}  // namespace veltra::support
