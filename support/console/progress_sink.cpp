/*
 * Converts stage titles and messages to the display code page before passing them to the virtual
 * operations, so overrides receive text ready to show.
 */
#include "support/console/progress_sink.h"

#include <string>

#include "support/log/code_page.h"

namespace veltra::support {

int ProgressSink::setProgress(int percent) {
  percent_ = percent > 100 ? 100 : percent;
  drawProgress();
  return percent_;
}

void ProgressSink::beginStage(const char* text) {
  // Must precede drawProgress, which would otherwise show the previous stage's percentage.
  percent_ = 0;
  std::string t = recode(textCharset_, displayCharset_, text ? text : "");
  showTitle(t.c_str());
  showLine("", 0);
  showLine("", 1);
  drawProgress();
}

void ProgressSink::message(const char* text) {
  std::string t = recode(textCharset_, displayCharset_, text ? text : "");
  showLine(t.c_str(), 0);
}

}  // namespace veltra::support
