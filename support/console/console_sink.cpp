/*
 * Shows a title, two message lines, a progress bar and a yes/no question on the console. Each
 * display operation first updates the screen buffer, whatever the output mode, and ends in
 * refresh(), which sends something only when a renderer exists. Plain mode prints its own lines
 * beside that. All output leaves through emit() and the write function chosen in the constructor,
 * and all answers are judged by waitForAnswer(), wherever the keys come from.
 */
#include "support/console/console_sink.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "platform/system.h"
#include "platform/terminal.h"
#include "support/log/code_page.h"

namespace veltra::support {

namespace {

void writeStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// The first non-blank character of the next non-blank line of `in`, or -1
// at end of input.
int firstKeyOfLine(std::FILE* in) {
  for (;;) {
    int first = -1;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
      if (first < 0 && !std::isspace(c)) first = c;
    // Tested before the end of input, so a last line without a newline still counts. The rest of
    // the line is already consumed: "  yes" gives only 'y'.
    if (first >= 0) return first;
    if (c == EOF) return -1;
  }
}

}  // namespace

ConsoleSink::ConsoleSink(int textCharset, int displayCharset, ConsoleOptions options)
    : ProgressSink(textCharset, displayCharset), options_(std::move(options)) {
  output_ = options_.output;
  if (output_ == ConsoleOutput::kAuto)
    output_ = platform::stdoutIsTerminal() ? ConsoleOutput::kScreen : ConsoleOutput::kPlain;
  if (!options_.write) options_.write = writeStdout;
  if (output_ == ConsoleOutput::kScreen) {
    int rows = options_.rows;
    int columns = options_.columns;
    // One missing dimension is enough to replace both, so a size of 30 rows and 0 columns does not
    // keep the 30.
    if (rows <= 0 || columns <= 0) {
      auto size = platform::terminalSize();
      rows = size ? size->rows : ConsoleScreen::kRows;
      columns = size ? size->columns : ConsoleScreen::kColumns;
    }
    renderer_.emplace(displayCharset, rows, columns);
  }
}

ConsoleSink::~ConsoleSink() {
  // Below the box and its shadow.
  if (renderer_) emit(renderer_->finish(kBoxBottom + 2));
}

void ConsoleSink::emit(std::string_view bytes) {
  if (!bytes.empty()) options_.write(bytes);
}

void ConsoleSink::emitLine(std::string_view displayText) {
  // The text is in the display code page, while plain output is UTF-8.
  std::string line = toUtf8(displayCharset(), displayText);
  line += '\n';
  emit(line);
}

void ConsoleSink::refresh() {
  if (renderer_) emit(renderer_->update(screen_));
}

void ConsoleSink::showTitle(const char* text) {
  if (!text) text = "";
  screen_.hideCursor();
  screen_.fill(0, 0, ConsoleScreen::kColumns, ConsoleScreen::kTitleBar);
  // One fill of 24 * 80 cells covers all rows below the title; it wipes old messages, so the box
  // and bar are drawn after it.
  screen_.fill(1, 0, (ConsoleScreen::kRows - 1) * ConsoleScreen::kColumns, ConsoleScreen::kDesktop);
  screen_.drawText(0, 2, text, ConsoleScreen::kTitleBar);
  screen_.drawBox(kBoxTop, kBoxLeft, kBoxBottom, kBoxRight);
  drawBar(0);
  if (output_ == ConsoleOutput::kPlain) {
    if (*text) emitLine(text);
    // A following progress of 0 percent therefore prints nothing in plain mode.
    shownPercent_ = 0;
  }
  refresh();
}

void ConsoleSink::showLine(const char* text, int line) {
  if (!text) text = "";
  int row = kLineRows[line != 0 ? 1 : 0];
  // Clears the whole field so that a shorter message leaves nothing of the previous one.
  screen_.fill(row, kLineColumn, kLineWidth, ConsoleScreen::kBox);
  size_t length = std::strlen(text);
  // 47 characters and the dots fill the 50 cells exactly; a text of 50 still fits uncut. Plain
  // mode prints the full text.
  if (length > size_t(kLineWidth)) {
    std::string cut(text, 47);
    cut += "...";
    screen_.drawText(row, kLineColumn, cut.c_str(), ConsoleScreen::kBox);
  } else {
    screen_.drawText(row, kLineColumn, text, ConsoleScreen::kBox);
  }
  if (output_ == ConsoleOutput::kPlain && length > 0) emitLine(std::string("  ") + text);
  refresh();
}

void ConsoleSink::drawBar(int percent) {
  // Two percent make one cell, and only 100 fills the bar: 99 gives 49 of 51 cells, 100 gives all
  // 51. Negative values count as empty.
  int filled = percent >= 100 ? kBarCells : std::max(0, percent / 2);
  screen_.fill(kBarRow, kBarColumn, filled, ConsoleScreen::kBarFilled);
  screen_.fill(kBarRow, kBarColumn + filled, kBarCells - filled, ConsoleScreen::kBarEmpty);
  char text[16];
  if (percent >= 100)
    std::snprintf(text, sizeof text, "100%%");
  else
    std::snprintf(text, sizeof text, " %2d%%", percent);
  // From 0 up, both formats give four characters ("  7%", " 42%", "100%"), so each text fully
  // covers the last one.
  screen_.drawText(kBarRow, kPercentColumn, text, ConsoleScreen::kBox);
}

void ConsoleSink::drawProgress() {
  drawBar(percent_);
  if (output_ == ConsoleOutput::kPlain && percent_ != shownPercent_) {
    char text[24];
    std::snprintf(text, sizeof text, "  %3d%%\n", percent_);
    emit(text);
    shownPercent_ = percent_;
  }
  refresh();
}

void ConsoleSink::clear() {
  screen_.clearScreen();
  refresh();
}

int ConsoleSink::waitForAnswer(const std::function<int()>& nextKey) {
  for (;;) {
    int key = nextKey();
    // End of input counts as no, so the loop ends when no more keys can come.
    if (key < 0) return 1;
    if (key == 'Y' || key == 'y') return 0;
    if (key == 'N' || key == 'n') return 1;
  }
}

int ConsoleSink::ask(const char* text) {
  showLine(text, 0);
  if (options_.readKey) return waitForAnswer(options_.readKey);
  std::FILE* in = options_.input ? options_.input : stdin;
  // Single keys are read only from standard input on a terminal; any other stream is read line by
  // line, and a line starting with neither letter is skipped.
  if (in == stdin && platform::stdinIsTerminal()) {
    platform::RawInput keys;
    return waitForAnswer([&keys] { return keys.readByte(); });
  }
  return waitForAnswer([in] { return firstKeyOfLine(in); });
}

}  // namespace veltra::support
