// What a split shows while it runs, and the stop request it answers.
//
// SplitProgress belongs to one split: the progress counter (1, 2, ..., 95,
// then 1 again, each value passed to the sink's set-progress operation),
// the step texts of the message tables (KOI8-R, converted to the sink's
// code page), and the caller's stop flag, polled at every progress step:
// tick() says false once a stop was requested, and the pass that ticked
// ends. The sink may be absent (nothing is shown); so may the stop flag.
//
// KeyProgress spreads an index's progress weight N over its k keys: a tick
// after every k / N counted keys (every key when there are fewer keys than
// the weight, none when the weight is 0), at most N ticks; finish() gives
// the ones still missing.
#pragma once

#include <cstdint>

namespace veltra::support {
class ProgressSink;
class StopFlag;
}  // namespace veltra::support

namespace veltra::splitter {

class SplitProgress {
 public:
  SplitProgress() = default;
  SplitProgress(support::ProgressSink* sink, bool english, const support::StopFlag* stop)
      : sink_(sink), english_(english), stop_(stop) {}

  // Adds one to the counter and shows it; false when a stop was requested.
  [[nodiscard]] bool tick();
  int value() const { return value_; }
  bool stopRequested() const;

  // Shows message(first), followed by message(second) when second >= 0
  // (a step text stays within 127 characters).
  void showMessage(int first, int second = -1);
  // Shows a KOI8-R text on the sink's message line.
  void showText(const char* koi8Text);
  // Brings a console screen up to date.
  void refresh();

  support::ProgressSink* sink() const { return sink_; }
  bool english() const { return english_; }

 private:
  support::ProgressSink* sink_ = nullptr;
  bool english_ = false;
  const support::StopFlag* stop_ = nullptr;
  int value_ = 0;
};

class KeyProgress {
 public:
  KeyProgress(SplitProgress& progress, int64_t keys, int weight);
  // Counts a key; false when a tick found a stop requested.
  [[nodiscard]] bool count() {
    if (step_ > 0 && ++counted_ == step_) return tick();
    return true;
  }
  // Gives the ticks still missing up to the weight.
  void finish();
  int ticks() const { return ticks_; }

 private:
  bool tick();
  SplitProgress& progress_;
  int64_t step_ = 0;
  int64_t counted_ = 0;
  int weight_ = 0;
  int ticks_ = 0;
};

}  // namespace veltra::splitter
