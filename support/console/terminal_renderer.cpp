/*
 * Builds a UTF-8 string for each of the 256 console bytes at construction, then turns screen
 * differences into terminal output by looking cells up there. The update step records a cell as
 * shown while adding it to the output, so the returned bytes must reach the terminal completely
 * and in order, or later differences start from a wrong picture. The finish step ends the session,
 * and the next update starts again from a cleared terminal.
 */
#include "support/console/terminal_renderer.h"

#include <algorithm>
#include <cstdio>

#include "support/log/code_page.h"

namespace veltra::support {

namespace {

// True when `s` is the UTF-8 form of exactly one printable code point
// outside ASCII (C1 controls excluded).
bool singleGlyph(const std::string& s) {
  if (s.size() < 2 || s.size() > 4) return false;
  auto b = [&](size_t i) { return uint8_t(s[i]); };
  // Lead bytes below 0xC2 give 0, which cannot equal the size, so stray continuation bytes and
  // two-byte overlong forms are rejected.
  size_t len = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC2 ? 2 : 0;
  if (len != s.size() || b(0) > 0xF4) return false;
  for (size_t i = 1; i < len; ++i)
    if ((b(i) & 0xC0) != 0x80) return false;
  // The shift leaves the lead byte's payload bits: E2 94 8C gives 2, then 0x94, then 0x250C.
  uint32_t cp = b(0) & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  return cp >= 0xA0;
}

// ANSI colour number (red 1, green 2, blue 4) of a console colour's low bits.
int ansiColour(int c) { return ((c & 4) ? 1 : 0) | ((c & 2) ? 2 : 0) | ((c & 1) ? 4 : 0); }

void moveTo(std::string& out, int row, int column) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, column + 1);
  out += buf;
}

}  // namespace

TerminalRenderer::TerminalRenderer(int displayCharset, int rows, int columns)
    : rows_(std::clamp(rows, 1, ConsoleScreen::kRows)),
      columns_(std::clamp(columns, 1, ConsoleScreen::kColumns)) {
  for (int b = 0; b < 256; ++b) {
    std::string& g = glyphs_[size_t(b)];
    if (b >= 0x20 && b < 0x7F) {
      g.assign(1, char(b));
    } else if (b < 0x80) {
      g = " ";
    } else {
      g = toUtf8(displayCharset, std::string(1, char(b)));
      // With an unknown page toUtf8 returns the lone byte unchanged, which also ends up as "?".
      if (!singleGlyph(g)) g = "?";
    }
  }
  // These assignments must follow the loop, which has already filled the same entries.
  glyphs_[ConsoleScreen::kTopLeft] = "\xE2\x94\x8C";      // U+250C
  glyphs_[ConsoleScreen::kTopRight] = "\xE2\x94\x90";     // U+2510
  glyphs_[ConsoleScreen::kBottomLeft] = "\xE2\x94\x94";   // U+2514
  glyphs_[ConsoleScreen::kBottomRight] = "\xE2\x94\x98";  // U+2518
  glyphs_[ConsoleScreen::kTopEdge] = "\xE2\x94\x80";      // U+2500
  glyphs_[ConsoleScreen::kBottomEdge] = "\xE2\x94\x80";
  glyphs_[ConsoleScreen::kLeftEdge] = "\xE2\x94\x82";     // U+2502
  glyphs_[ConsoleScreen::kRightEdge] = "\xE2\x94\x82";
  glyphs_[0x1D] = "\xE2\x96\x88";                         // U+2588 full block
  glyphs_[0xB1] = "\xE2\x96\x91";                         // U+2591 light shade
}

std::string TerminalRenderer::colours(uint8_t attribute) {
  int fg = attribute & 0x0F;
  int bg = attribute >> 4;
  char buf[32];
  // For 0x1F the foreground is 15, giving 90 + 7, and the background is 1, giving 40 + 4:
  // "\x1b[97;44m".
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dm", ((fg & 8) ? 90 : 30) + ansiColour(fg),
                ((bg & 8) ? 100 : 40) + ansiColour(bg));
  return buf;
}

std::string TerminalRenderer::update(const ConsoleScreen& screen) {
  std::string out;
  bool all = !started_;
  if (all) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    // The reset above dropped the terminal's colours, so the remembered ones must go too, or a
    // cell using them would appear in the defaults.
    attribute_ = -1;
    started_ = true;
  }
  if (!screen.cursorVisible() && !cursorHidden_) {
    out += "\x1b[?25l";
    cursorHidden_ = true;
  } else if (screen.cursorVisible() && cursorHidden_) {
    out += "\x1b[?25h";
    cursorHidden_ = false;
  }
  for (int row = 0; row < rows_; ++row) {
    bool inRun = false;
    for (int column = 0; column < columns_; ++column) {
      const ConsoleCell& cell = screen.cell(row, column);
      // The stride is the full screen width, not the clipped columns_.
      ConsoleCell& shown = shown_[size_t(row * ConsoleScreen::kColumns + column)];
      if (!all && cell == shown) {
        // A skipped cell leaves the terminal's cursor behind, so the next changed cell needs its
        // own positioning; adjacent changed cells rely on the cursor advancing.
        inRun = false;
        continue;
      }
      if (!inRun) moveTo(out, row, column);
      inRun = true;
      if (cell.attribute != attribute_) {
        out += colours(cell.attribute);
        attribute_ = cell.attribute;
      }
      out += glyphs_[cell.character];
      shown = cell;
    }
  }
  return out;
}

std::string TerminalRenderer::finish(int row) {
  if (!started_) return {};
  std::string out = "\x1b[0m";
  moveTo(out, std::clamp(row, 0, rows_ - 1), 0);
  out += "\x1b[J";
  if (cursorHidden_) out += "\x1b[?25h";
  // Forces a full redraw if update is called again.
  started_ = false;
  cursorHidden_ = false;
  attribute_ = -1;
  return out;
}

}  // namespace veltra::support
