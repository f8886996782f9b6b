#include "splitter/split_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "splitter/messages.h"
#include "support/console/console_sink.h"
#include "support/console/progress_sink.h"
#include "support/console/stop_flag.h"
#include "support/log/code_page.h"

namespace veltra::splitter {
namespace {

constexpr int kProgressWrap = 95;

}  // namespace

bool SplitProgress::tick() {
  if (++value_ > kProgressWrap) value_ -= kProgressWrap;
  if (sink_) (void)sink_->setProgress(value_);
  return !stopRequested();
}

bool SplitProgress::stopRequested() const { return stop_ && stop_->raised(); }

void SplitProgress::showText(const char* koi8Text) {
  if (!sink_ || !koi8Text) return;
  if (sink_->textCharset() == support::kKoi8r) {
    sink_->message(koi8Text);
  } else {
    const std::string t = support::recode(support::kKoi8r, sink_->textCharset(), koi8Text);
    sink_->message(t.c_str());
  }
}

void SplitProgress::showMessage(int first, int second) {
  const char* a = message(first, english_);
  const char* b = second >= 0 ? message(second, english_) : "";
  char text[128];
  std::snprintf(text, sizeof text, "%s%s", a ? a : "", b ? b : "");
  showText(text);
}

void SplitProgress::refresh() {
  if (auto* console = dynamic_cast<support::ConsoleSink*>(sink_)) console->refresh();
}

KeyProgress::KeyProgress(SplitProgress& progress, int64_t keys, int weight) : progress_(progress), weight_(weight) {
  if (weight > 0 && keys > 0) step_ = std::max<int64_t>(keys / weight, 1);
}

bool KeyProgress::tick() {
  counted_ = 0;
  if (ticks_ >= weight_) return !progress_.stopRequested();
  ++ticks_;
  return progress_.tick();
}

void KeyProgress::finish() {
  while (ticks_ < weight_) {
    ++ticks_;
    (void)progress_.tick();  // the pass is done; the driver looks at the stop request next
  }
}

}  // namespace veltra::splitter
