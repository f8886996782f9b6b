// The console progress sink: a full-screen 80 x 25 display with a title bar,
// a framed box holding a progress bar and two message lines, and a yes/no
// question answered by a key.
//
// Every operation draws into the ConsoleScreen buffer (which tests inspect)
// and then shows the result in one of three ways, fixed at construction:
//  - screen: the buffer drawn on an ANSI terminal; each operation sends the
//    changed cells in a single write; the destructor puts the colours and the
//    cursor back and leaves the cursor below the box;
//  - plain: no escape codes at all, for logs and pipes: the title as a line,
//    each non-empty message line, and the percentage when it changes;
//  - none: nothing is shown (a window sink deriving from this one).
// By default the choice is screen when standard output is a terminal and
// plain otherwise. Output and key input can be redirected through the
// options. The sink never reports an error: failed writes are ignored.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "support/console/console_screen.h"
#include "support/console/progress_sink.h"
#include "support/console/terminal_renderer.h"

namespace veltra::support {

enum class ConsoleOutput { kAuto, kScreen, kPlain, kNone };

struct ConsoleOptions {
  ConsoleOutput output = ConsoleOutput::kAuto;
  // Receives everything the sink shows; default: standard output, flushed
  // after each write.
  std::function<void(std::string_view)> write;
  // Delivers the keys for ask(): the next key's byte, or -1 at end of input.
  // Default: keys from standard input without echo when it is a terminal,
  // otherwise the first non-blank character of each line of `input`.
  std::function<int()> readKey;
  std::FILE* input = nullptr;  // default: standard input
  // The terminal's size in screen mode; 0 asks the terminal (80 x 25 when it
  // does not tell).
  int rows = 0;
  int columns = 0;
};

class ConsoleSink : public ProgressSink {
 public:
  static constexpr int kBoxTop = 8;
  static constexpr int kBoxLeft = 9;
  static constexpr int kBoxBottom = 15;
  static constexpr int kBoxRight = 70;
  static constexpr int kBarRow = 10;
  static constexpr int kBarColumn = 12;
  static constexpr int kBarCells = 51;
  static constexpr int kPercentColumn = 64;
  static constexpr int kLineRows[2] = {12, 13};
  static constexpr int kLineColumn = 14;
  static constexpr int kLineWidth = 50;

  ConsoleSink(int textCharset, int displayCharset, ConsoleOptions options = {});
  ~ConsoleSink() override;

  void showTitle(const char* text) override;
  void showLine(const char* text, int line) override;
  void drawProgress() override;
  void clear() override;
  // Shows the question on line 0 and waits for Y (0) or N (1), in either
  // case; other keys are ignored; the end of input answers 1.
  int ask(const char* text) override;

  // The screen buffer; after drawing into it directly, call refresh().
  ConsoleScreen& screen() { return screen_; }
  const ConsoleScreen& screen() const { return screen_; }
  // Brings the terminal up to date with the buffer (screen mode only).
  void refresh();
  // The way the sink shows its screen (never kAuto).
  ConsoleOutput output() const { return output_; }

 private:
  void drawBar(int percent);
  void emit(std::string_view bytes);
  void emitLine(std::string_view displayText);
  int waitForAnswer(const std::function<int()>& nextKey);

  ConsoleOptions options_;
  ConsoleOutput output_;
  ConsoleScreen screen_;
  std::optional<TerminalRenderer> renderer_;  // screen mode only
  int shownPercent_ = 0;                      // plain mode: last percentage printed
};

}  // namespace veltra::support
