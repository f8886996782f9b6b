/*
 * Carries the installer core's texts, progress and questions to plain streams or to a console
 * screen; whether screen_ exists decides which. The first showProgress(true) turns screenMode_ on
 * for good, and progress that comes earlier is dropped. Errors raised while the screen is up
 * gather in held_ until close() takes the screen down. Questions meet in ask(), where yes_ and
 * inputEnded_ can settle the answer without reading anything.
 */
#include "tools/vinstall/terminal_ui.h"

#include <cstdio>

#include "platform/system.h"
#include "support/log/code_page.h"
#include "wizard/wizard_texts.h"

namespace veltra::tools {
namespace {

// Only the plain streams need this: the screen is created for cp1251 and gets the bytes as they
// come.
std::string utf8(const std::string& cp1251) { return support::toUtf8(support::kCp1251, cp1251); }

// One line for the screen's message line: line breaks become blanks.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

}  // namespace

TerminalUi::~TerminalUi() { close(); }

void TerminalUi::close() {
  // The screen goes first, so the held lines are not written while it is drawn. Clearing held_
  // lets the destructor call this again without printing them twice.
  screen_.reset();
  for (const std::string& line : held_) std::fputs(line.c_str(), stderr);
  held_.clear();
  std::fflush(stderr);
}

void TerminalUi::printLine(const std::string& text) {
  if (screen_) {
    screen_->showLine(oneLine(text).c_str(), 0);
    return;
  }
  std::fputs((utf8(text) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void TerminalUi::printError(const std::string& text) {
  // Converted before it may be held, because close() writes the held lines unchanged.
  std::string line = utf8(text) + "\n";
  if (screen_) {
    held_.push_back(line);
    return;
  }
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string TerminalUi::readLine() {
  std::string line;
  // An int keeps EOF distinct from every byte value. A last line without a line break is still
  // returned as text; the next call then reports the end.
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += char(c);
  if (c == EOF && line.empty()) return "\x04";  // end of input
  return line;
}

void TerminalUi::setStatus(const std::string& text) {
  if (text.empty() || text == lastStatus_) return;
  lastStatus_ = text;
  printLine(text);
}

void TerminalUi::setInfoLine(int control, const std::string& text) {
  // The free space changes all the time; the set and the space (at the end,
  // the time taken) are worth a line.
  if (control == wizard::kLineFree || text.empty()) return;
  if (screen_) {
    screen_->showLine(oneLine(text).c_str(), 1);
    return;
  }
  if (screenMode_) printLine(oneLine(text));
}

void TerminalUi::setProgressRange(int low, int high) {
  low_ = low;
  // Keeps the range at least 1 wide, since setProgress() divides by it: 5..5 becomes 5..6.
  high_ = high > low ? high : low + 1;
}

void TerminalUi::setProgress(int position) {
  if (!screenMode_) return;
  // Position 30 in the range 10..50 gives 20 * 100 / 40 = 50. The product is formed in 64 bits so
  // that a large range does not overflow it.
  int percent = int(int64_t(position - low_) * 100 / (high_ - low_));
  if (screen_) {
    (void)screen_->setProgress(percent < 0 ? 0 : percent);
  } else {
    if (percent != shownPercent_ && percent >= 0 && percent <= 100 && percent % 10 == 0) {
      shownPercent_ = percent;
      std::printf("  %3d%%\n", percent);
      std::fflush(stdout);
    }
  }
}

void TerminalUi::showProgress(bool shown) {
  if (!shown || screenMode_) return;
  // The run begins: on a terminal the console screen takes over.
  screenMode_ = true;
  if (platform::stdoutIsTerminal()) {
    screen_ = std::make_unique<support::ConsoleSink>(support::kCp1251, support::kCp1251);
    screen_->showTitle(wizard::kDialogCaption);
    // Brought over by hand, because setStatus() would drop the same text if it came again.
    if (!lastStatus_.empty()) screen_->showLine(oneLine(lastStatus_).c_str(), 0);
  }
}

void TerminalUi::setCancelText(const std::string&) {
  if (onInstalled) loop_.post(onInstalled);
}

wizard::Answer TerminalUi::ask(const std::string& text, const std::string& caption, wizard::Buttons buttons,
                               wizard::Icon, bool defaultNo) {
  using wizard::Answer;
  using wizard::Buttons;
  if (buttons == Buttons::kOk) {
    boxTexts_.push_back(text);
    printError(caption.empty() ? text : caption + ": " + text);
    return Answer::kOk;
  }
  if (buttons == Buttons::kOkCancel) {
    // A medium is awaited: the core asks again while the file is missing.
    if (text != lastPrompt_) {
      lastPrompt_ = text;
      printLine(yes_ ? text : text + " [Enter = OK, c = cancel]");
    }
    if (yes_) {
      platform::sleepMilliseconds(1000);
      return Answer::kOk;
    }
    if (inputEnded_) return Answer::kCancel;
    std::string answer = screen_ ? std::string(1, char(screen_->ask("") == 0 ? 'y' : 'c')) : readLine();
    if (answer == "\x04") inputEnded_ = true;
    // An empty line is plain Enter and means OK. The end-of-input mark is neither empty nor a y,
    // so it gives Cancel.
    return answer.empty() || answer[0] == 'y' || answer[0] == 'Y' ? Answer::kOk : Answer::kCancel;
  }
  if (yes_) {
    printLine(oneLine(text) + " - y");
    return Answer::kYes;
  }
  // Once the input has ended nothing goes on: No, and Yes to the question
  // whether to stop (the one whose default is No).
  const Answer stop = defaultNo ? Answer::kYes : Answer::kNo;
  if (inputEnded_) return stop;
  if (screen_) return screen_->ask((oneLine(text) + " (y/n)").c_str()) == 0 ? Answer::kYes : Answer::kNo;
  std::fputs((utf8(text) + " (y/n) ").c_str(), stdout);
  std::fflush(stdout);
  // Any other line, an empty one included, is passed over and the next is read without repeating
  // the question.
  for (;;) {
    std::string answer = readLine();
    if (answer == "\x04") {
      inputEnded_ = true;
      return stop;
    }
    if (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) return Answer::kYes;
    if (!answer.empty() && (answer[0] == 'n' || answer[0] == 'N')) return Answer::kNo;
  }
}

bool TerminalUi::attention(const std::string& text) {
  // Recorded like an OK-only box, so boxTexts() returns it too.
  boxTexts_.push_back(text);
  printError(text);
  return false;
}

}  // namespace veltra::tools
