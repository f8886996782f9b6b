/*
 * Checks how TerminalRenderer turns a ConsoleScreen into ANSI escape codes and UTF-8. The renderer
 * remembers what it last drew, so the order of calls matters: the first update paints everything,
 * later ones return just the differences, and finish gives the terminal back.
 */
#include "support/console/terminal_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log/code_page.h"

namespace veltra::support {
namespace {

TEST(TerminalRenderer, ConsoleAttributesBecomeAnsiColours) {
  // The low four bits are the foreground, the high four the background. Console colours have blue
  // as 1 and red as 4, ANSI the reverse, so 0x41 becomes 34 (blue) on 41 (red). Bit 8 selects the
  // bright codes from 90 and 100.
  struct Case { uint8_t attribute; const char* sgr; };
  const Case cases[] = {
      {0x07, "\x1b[37;40m"},   // light grey on black
      {0x08, "\x1b[90;40m"},   // dark grey on black
      {0x1F, "\x1b[97;44m"},   // white on blue
      {0x9F, "\x1b[97;104m"},  // white on light blue
      {0x98, "\x1b[90;104m"},  // dark grey on light blue
      {0x9E, "\x1b[93;104m"},  // yellow on light blue
      {0x00, "\x1b[30;40m"},   {0x41, "\x1b[34;41m"}, {0x24, "\x1b[31;42m"}, {0xC5, "\x1b[35;101m"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalRenderer::colours(c.attribute), c.sgr) << int(c.attribute);
}

TEST(TerminalRenderer, Glyphs) {
  TerminalRenderer r(kCp866, 25, 80);
  const char* const frame[] = {"┌", "┐", "└", "┘", "─", "─", "│", "│"};
  for (int b = 1; b <= 8; ++b) EXPECT_EQ(r.glyph(uint8_t(b)), frame[b - 1]) << b;
  EXPECT_EQ(r.glyph(0x1D), "█");
  EXPECT_EQ(r.glyph(0xB1), "░");
  EXPECT_EQ(r.glyph('A'), "A");
  EXPECT_EQ(r.glyph(0), " ");
  EXPECT_EQ(r.glyph(0x1B), " ");  // never an escape byte of its own
  EXPECT_EQ(r.glyph(0x80), toUtf8(kCp866, "\x80"));
  // Every byte shows as exactly one printable character.
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string& g = r.glyph(uint8_t(b));
    // 0xC2 is the lowest lead byte of a valid multi-byte UTF-8 character, so a raw code page byte
    // passed through alone fails here.
    EXPECT_TRUE(g == "?" || (g.size() >= 2 && g.size() <= 3 && uint8_t(g[0]) >= 0xC2)) << b;
  }
}

TEST(TerminalRenderer, FirstUpdateDrawsAllThenOnlyChanges) {
  TerminalRenderer r(kCp866, 25, 80);
  ConsoleScreen s;
  std::string first = r.update(s);
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_NE(first.find("\x1b[25;1H"), std::string::npos);
  EXPECT_EQ(r.update(s), "");

  s.drawChar(3, 5, 'x', ConsoleScreen::kBox);
  s.drawChar(3, 6, 'y', ConsoleScreen::kBox);
  s.drawChar(24, 79, 'z', ConsoleScreen::kBox);
  // The y needs no cursor move because it follows x directly, and z repeats no colour code because
  // its attribute is the same.
  EXPECT_EQ(r.update(s), "\x1b[4;6H\x1b[97;104mxy\x1b[25;80Hz");
  s.hideCursor();
  EXPECT_EQ(r.update(s), "\x1b[?25l");
  EXPECT_EQ(r.finish(17), "\x1b[0m\x1b[18;1H\x1b[J\x1b[?25h");
  EXPECT_EQ(r.finish(17), "");
}

TEST(TerminalRenderer, SmallerTerminalIsClippedNotWrapped) {
  TerminalRenderer r(kCp866, 12, 40);
  ConsoleScreen s;
  s.fill(0, 0, ConsoleScreen::kCells, ConsoleScreen::kDesktop);
  std::string out = r.update(s);
  EXPECT_NE(out.find("\x1b[12;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[13;1H"), std::string::npos);
  // 12 rows of 40 light shades, 3 bytes each.
  size_t shades = 0;
  for (size_t at = 0; (at = out.find("░", at)) != std::string::npos; at += 3) ++shades;
  EXPECT_EQ(shades, 12u * 40u);
  // Row 17 does not exist here, so the last row, 12, is used. The cursor was never hidden, so no
  // code to show it follows.
  EXPECT_EQ(r.finish(17), "\x1b[0m\x1b[12;1H\x1b[J");
}

}  // namespace
}  // namespace veltra::support
