// The console screen buffer: 80 x 25 cells, each a character byte (in the
// display code page) and a console attribute (foreground blue 1, green 2,
// red 4, intensity 8; background the same times 16).
//
// Drawing goes through a table of 16 styles, each a character and an
// attribute. The primitives write the buffer as the console does: a text or
// a fill runs on from the end of one row to the start of the next and stops
// at the last cell of the screen; a start outside the screen or an unknown
// style draws nothing. The buffer is the model; showing it on a real
// terminal is the job of TerminalRenderer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace veltra::support {

struct ConsoleStyle {
  uint8_t character;
  uint8_t attribute;
};

struct ConsoleCell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const ConsoleCell&) const = default;
};

class ConsoleScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kCells = kRows * kColumns;
  static constexpr int kStyleCount = 16;

  // Styles the console sink draws with.
  static constexpr int kDesktop = 0;
  static constexpr int kTitleBar = 1;
  static constexpr int kBox = 2;
  static constexpr int kBarEmpty = 3;
  static constexpr int kBarFilled = 4;
  static constexpr int kShadow = 5;

  // Frame characters of a box; the console font shows them as lines.
  static constexpr uint8_t kTopLeft = 1;
  static constexpr uint8_t kTopRight = 2;
  static constexpr uint8_t kBottomLeft = 3;
  static constexpr uint8_t kBottomRight = 4;
  static constexpr uint8_t kTopEdge = 5;
  static constexpr uint8_t kBottomEdge = 6;
  static constexpr uint8_t kLeftEdge = 7;
  static constexpr uint8_t kRightEdge = 8;

  static const ConsoleStyle& style(int index);  // index 0..15

  void drawChar(int row, int column, uint8_t character, int style);
  void drawText(int row, int column, const char* text, int style);
  // `count` cells with the style's character and attribute.
  void fill(int row, int column, int count, int style);
  // Every cell becomes a space with attribute 0.
  void clearScreen();
  void hideCursor() { cursorVisible_ = false; }
  void showCursor() { cursorVisible_ = true; }

  // A framed box with its shadow: frame and interior in the box style, the
  // shadow two cells right of it and one row below it.
  void drawBox(int top, int left, int bottom, int right);

  const ConsoleCell& cell(int row, int column) const { return cells_[row * kColumns + column]; }
  // The character bytes of `count` cells from (row, column), running on
  // across rows and stopping at the end of the screen.
  std::string text(int row, int column, int count) const;
  bool cursorVisible() const { return cursorVisible_; }

 private:
  // Linear cell index of (row, column), or -1 outside the screen.
  static int offset(int row, int column);

  std::array<ConsoleCell, kCells> cells_{};
  bool cursorVisible_ = true;
};

}  // namespace veltra::support
