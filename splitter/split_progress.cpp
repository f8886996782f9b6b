/*
 * Turns ticks and stage percentages into one figure on a sink, held as a position in units of one
 * index tick. Key passes advance it through tick(), capped at the current index's end; finishing
 * steps set percentages on the stage sink, which showStage() maps between two bounds. Both paths
 * end in show(), which drops fractions and never lowers the shown value. start() comes first, then
 * plan(), since the begin calls read the shares that plan() lays out.
 */
#include "splitter/split_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "splitter/index_split.h"
#include "splitter/messages.h"
#include "splitter/set_description.h"
#include "support/console/console_sink.h"
#include "support/console/progress_sink.h"
#include "support/console/stop_flag.h"
#include "support/log/code_page.h"
#include "writer/key_layout.h"

namespace veltra::splitter {
namespace {

// The document lists: a tick as they begin and one as they end.
constexpr double kListTicks = 2;

// The index passes' units before index `number` (the lists' ticks first).
double indexStart(int number) {
  // Index 0 starts at 2, and a first weight of 5 would put index 1 at 7; a number past the last
  // index gives the end of all passes.
  double units = kListTicks;
  for (int i = 0; i < number && i < kSplitIndexCount; ++i) units += writer::keyLayout(splitIndexName(i)).weight;
  return units;
}

}  // namespace

// Shows the finishing steps' texts on the split's sink and their progress
// as a part of the split's; asks the split's questions; answers a poll for
// a stop with the split's stop flag.
class SplitProgress::StageSink : public support::ProgressSink {
 public:
  StageSink(SplitProgress& owner, support::ProgressSink& outer)
      : ProgressSink(outer.textCharset(), outer.displayCharset()), owner_(owner), outer_(outer) {}
  void showTitle(const char* text) override { outer_.showTitle(text); }
  void showLine(const char* text, int line) override { outer_.showLine(text, line); }
  void drawProgress() override { outer_.drawProgress(); }
  void clear() override { outer_.clear(); }
  int setProgress(int percent) override {
    // showStage() interpolates without a bound of its own, so 150 would run past the stage's end.
    percent_ = std::clamp(percent, 0, 100);
    owner_.showStage(percent_);
    return percent_;
  }
  int ask(const char* text) override { return outer_.ask(text); }
  bool stopRequested() const override { return owner_.stopRequested(); }

 private:
  SplitProgress& owner_;
  support::ProgressSink& outer_;
};

// Defined here, where StageSink is complete, because the unique_ptr member has to be able to
// delete it.
SplitProgress::SplitProgress() = default;
SplitProgress::~SplitProgress() = default;

SplitProgress::SplitProgress(support::ProgressSink* sink, bool english, const support::StopFlag* stop) {
  start(sink, english, stop);
}

void SplitProgress::start(support::ProgressSink* sink, bool english, const support::StopFlag* stop) {
  sink_ = sink;
  english_ = english;
  stop_ = stop;
  // The old stage sink is destroyed here, so a pointer taken from stageSink() before a restart
  // must not be used after it.
  stage_ = sink ? std::make_unique<StageSink>(*this, *sink) : nullptr;
  indexUnits_ = indexStart(kSplitIndexCount);
  menuUnits_.clear();
  packUnits_.clear();
  total_ = indexUnits_;
  done_ = 0;
  limit_ = kListTicks;
  stageFrom_ = stageTo_ = 0;
  shown_ = 0;
}

void SplitProgress::plan(const SetDescription& description, const std::vector<int64_t>& documents) {
  const size_t n = description.sets.size();
  int64_t all = 0;
  for (int64_t d : documents) all += d;
  menuUnits_.assign(n, 0);
  packUnits_.assign(n, 0);
  // Restarting from the index units lets a second plan replace the first instead of adding to it.
  total_ = indexUnits_;
  for (size_t t = 0; t < n; ++t) {
    // Documents of 300 and 100 give shares 0.75 and 0.25; a list of the wrong length, or one that
    // sums to zero, gives equal shares.
    const double share = documents.size() == n && all > 0 ? double(documents[t]) / double(all) : 1.0 / double(n);
    const SplitSet& set = description.sets[t];
    if (set.buildMenu) menuUnits_[t] = kMenuCost * indexUnits_ * share;
    // Packing gets units only together with a menu; otherwise its stage has no width and the
    // percentage stands still.
    if (set.buildMenu && set.pack) packUnits_[t] = kPackCost * indexUnits_ * share;
    total_ += menuUnits_[t] + packUnits_[t];
  }
}

double SplitProgress::finishingStart(size_t target) const {
  double units = indexUnits_;
  for (size_t t = 0; t < target && t < menuUnits_.size(); ++t) units += menuUnits_[t] + packUnits_[t];
  return units;
}

bool SplitProgress::tick() {
  // Surplus ticks stop at the limit, while the inner max keeps a position already beyond it from
  // being pulled back.
  done_ = std::min(done_ + 1, std::max(limit_, done_));
  show();
  return !stopRequested();
}

bool SplitProgress::stopRequested() const { return stop_ && stop_->raised(); }

void SplitProgress::beginIndex(int number) {
  // Ticks that an earlier index failed to give are skipped over here.
  done_ = std::max(done_, indexStart(number));
  limit_ = indexStart(number + 1);
}

void SplitProgress::indexesDone() {
  done_ = std::max(done_, indexUnits_);
  limit_ = done_;
  show();
}

void SplitProgress::beginMenu(size_t target) {
  stageFrom_ = finishingStart(target);
  stageTo_ = stageFrom_ + (target < menuUnits_.size() ? menuUnits_[target] : 0);
  done_ = std::max(done_, stageFrom_);
}

void SplitProgress::beginPacking(size_t target, double from, double to) {
  const double start = finishingStart(target) + (target < menuUnits_.size() ? menuUnits_[target] : 0);
  const double units = target < packUnits_.size() ? packUnits_[target] : 0;
  // With a start of 100 and 40 units, 0.25 to 0.5 covers 110 to 120.
  stageFrom_ = start + units * from;
  stageTo_ = start + units * to;
  done_ = std::max(done_, stageFrom_);
}

void SplitProgress::beginShare(double from, double to) {
  stageFrom_ = total_ * from;
  stageTo_ = total_ * to;
  done_ = std::max(done_, stageFrom_);
}

void SplitProgress::showStage(int percent) {
  done_ = std::max(done_, stageFrom_ + (stageTo_ - stageFrom_) * percent / 100.0);
  show();
}

void SplitProgress::done() {
  done_ = total_;
  show();
}

void SplitProgress::show() {
  const int percent = total_ > 0 ? int(100.0 * done_ / total_) : 100;
  // The last shown value is the lower bound, so a new plan that enlarges the total cannot move the
  // display back.
  shown_ = std::clamp(percent, shown_, 100);
  if (sink_) (void)sink_->setProgress(shown_);
}

support::ProgressSink* SplitProgress::stageSink() { return stage_.get(); }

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
  // Longer text is cut to 127 bytes, and a missing message counts as empty.
  std::snprintf(text, sizeof text, "%s%s", a ? a : "", b ? b : "");
  showText(text);
}

void SplitProgress::refresh() {
  if (auto* console = dynamic_cast<support::ConsoleSink*>(sink_)) console->refresh();
}

KeyProgress::KeyProgress(SplitProgress& progress, int64_t keys, int weight) : progress_(progress), weight_(weight) {
  // 1000 keys at weight 30 give a step of 33; with no keys the step stays 0 and finish() supplies
  // every tick.
  if (weight > 0 && keys > 0) step_ = std::max<int64_t>(keys / weight, 1);
}

bool KeyProgress::tick() {
  counted_ = 0;
  // Rounding the step down can leave keys over: 10 keys at weight 4 tick at 2, 4, 6 and 8, and the
  // tenth only polls for a stop.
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
