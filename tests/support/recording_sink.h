// A progress sink for tests: remembers every title, line, percentage and
// question it is shown, and answers questions from a script.
//
// `lines` holds the non-empty texts of message line 0 (the texts a pass
// reports one after another), `numberedLines` every line as "N:text".
// Questions take the answers in order, then `answer` (1: stop).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/console/progress_sink.h"
#include "support/log/code_page.h"

namespace veltra::test {

class RecordingSink : public support::ProgressSink {
 public:
  explicit RecordingSink(int textCharset = support::kKoi8r, int displayCharset = support::kCp866)
      : ProgressSink(textCharset, displayCharset) {}

  void showTitle(const char* text) override { titles.emplace_back(text ? text : ""); }
  void showLine(const char* text, int line) override {
    const std::string t = text ? text : "";
    numberedLines.push_back(std::to_string(line) + ":" + t);
    if (line == 0 && !t.empty()) lines.push_back(t);
  }
  void drawProgress() override { percents.push_back(percent()); }
  void clear() override { ++clears; }
  int setProgress(int value) override {
    progress.push_back(value);
    return ProgressSink::setProgress(value);
  }
  int ask(const char* text) override {
    questions.emplace_back(text ? text : "");
    if (onAsk) onAsk();
    if (answers.empty()) return answer;
    const int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }

  std::vector<std::string> titles;
  std::vector<std::string> lines;
  std::vector<std::string> numberedLines;
  std::vector<int> progress;  // the values handed to setProgress
  std::vector<int> percents;  // the percentage at each drawing
  int clears = 0;
  std::vector<std::string> questions;
  std::vector<int> answers;
  int answer = 1;
  std::function<void()> onAsk;
};

}  // namespace veltra::test
