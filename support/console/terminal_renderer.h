// Shows a ConsoleScreen on an ANSI terminal that speaks UTF-8.
//
// The renderer remembers what the terminal shows and turns the difference to
// the screen buffer into escape sequences: cursor positioning, SGR colours
// taken from the console attributes (intensity selects the bright colours),
// and each cell's byte as a UTF-8 glyph. The frame bytes 1..8 become line
// drawing, 0x1D a block (the bar's two parts differ by colour), 0xB1 a light
// shade, other bytes come from the display code page; a byte with no single
// printable glyph shows as "?". The first update clears the terminal and
// draws everything. Only the top-left `rows` x `columns` of the screen are
// drawn, so a smaller terminal is clipped instead of wrapped.
#pragma once

#include <array>
#include <string>

#include "support/console/console_screen.h"

namespace veltra::support {

class TerminalRenderer {
 public:
  TerminalRenderer(int displayCharset, int rows, int columns);

  // The bytes that bring the terminal from what it shows to `screen`; empty
  // when nothing changed.
  std::string update(const ConsoleScreen& screen);
  // The bytes that leave the terminal usable after the screen: default
  // colours, the cursor visible at the start of `row` (clipped to the
  // terminal) and everything from there down erased. Empty when nothing was
  // ever drawn.
  std::string finish(int row);

  const std::string& glyph(uint8_t character) const { return glyphs_[character]; }
  // The SGR sequence for a console attribute, e.g. 0x9E -> "\x1b[93;104m".
  static std::string colours(uint8_t attribute);

 private:
  std::array<std::string, 256> glyphs_;
  std::array<ConsoleCell, ConsoleScreen::kCells> shown_{};
  int rows_;
  int columns_;
  bool started_ = false;
  bool cursorHidden_ = false;
  int attribute_ = -1;  // the colours last sent, -1 when unknown
};

}  // namespace veltra::support
