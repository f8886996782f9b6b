// What a split shows while it runs, and the stop request it answers.
//
// SplitProgress belongs to one split. It shows one percentage over the
// whole split that never goes back: the document lists and the thirty index
// passes first, each index its share by its progress weight N (the
// key-layout table), then the finishing of each target (service documents,
// then packing), each weighted by its measured share of a split's time and
// by the target's share of the documents. Every step is passed to the
// sink's set-progress operation, mapped to that percentage. It also keeps
// the step texts of the message tables (KOI8-R, converted to the sink's
// code page) and the caller's stop flag: tick() says false once a stop was
// requested, and the pass that ticked ends. The sink may be absent
// (nothing is shown); so may the stop flag.
//
// The finishing steps report through stageSink(): a sink that shows their
// texts on the caller's sink, maps their own 0..100 into their share, and
// answers their polls for a stop with the caller's stop flag.
//
// KeyProgress spreads an index's progress weight N over its k keys: a tick
// after every k / N counted keys (every key when there are fewer keys than
// the weight, none when the weight is 0), at most N ticks; finish() gives
// the ones still missing. It looks at the stop request at every key.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace veltra::support {
class ProgressSink;
class StopFlag;
}  // namespace veltra::support

namespace veltra::splitter {

struct SetDescription;

// The measured cost of a target's finishing steps against the index passes
// of the whole split (the split benchmark, "*?" on every target: service
// documents 1.17 times the passes, packing 3.2 times), spread over the
// targets by their documents.
constexpr double kMenuCost = 1.17;
constexpr double kPackCost = 3.2;

class SplitProgress {
 public:
  SplitProgress();
  SplitProgress(support::ProgressSink* sink, bool english, const support::StopFlag* stop);
  ~SplitProgress();
  SplitProgress(const SplitProgress&) = delete;
  SplitProgress& operator=(const SplitProgress&) = delete;

  // Attaches the split's sink and stop flag, and starts the percentage at 0.
  void start(support::ProgressSink* sink, bool english, const support::StopFlag* stop);

  // The shares of the finishing steps: which lines build service
  // documents and pack, and how many documents each target takes (empty:
  // as many each). Planned again once the document lists are known.
  void plan(const SetDescription& description, const std::vector<int64_t>& documents = {});

  // Adds one step to the current stage and shows the percentage; false
  // when a stop was requested.
  [[nodiscard]] bool tick();
  // The percentage last shown (0..100).
  int value() const { return shown_; }
  bool stopRequested() const;

  // The index passes: index `number` of the thirty begins (its share goes
  // from the end of the one before); indexesDone() ends the last.
  void beginIndex(int number);
  void indexesDone();
  // Target `target`'s finishing: its service documents, then its packed
  // file `part` of `parts` (weighted by `share`, 0..1, of the target's
  // packing). The stage sink then maps its 0..100 into that step.
  void beginMenu(size_t target);
  void beginPacking(size_t target, double from, double to);
  // A step that takes the part `from`..`to` (0..1) of the whole split
  // (the files of a whole-set copy).
  void beginShare(double from, double to);
  // The whole split is done: 100.
  void done();

  // The sink for the finishing steps (null when the split has no sink).
  support::ProgressSink* stageSink();

  // Shows message(first), followed by message(second) when second >= 0
  // (a step text stays within 127 characters).
  void showMessage(int first, int second = -1);
  // Shows a KOI8-R text on the sink's message line.
  void showText(const char* koi8Text);
  // Brings a console screen up to date.
  void refresh();

  support::ProgressSink* sink() const { return sink_; }
  bool english() const { return english_; }

  // The step of the stage sink: its 0..100 as a point of the whole split.
  void showStage(int percent);

 private:
  class StageSink;
  void show();
  double finishingStart(size_t target) const;

  support::ProgressSink* sink_ = nullptr;
  bool english_ = false;
  const support::StopFlag* stop_ = nullptr;
  std::unique_ptr<StageSink> stage_;
  // In units of one index tick: the lists and passes take indexUnits_,
  // the targets' finishing steps follow.
  double indexUnits_ = 0;
  std::vector<double> menuUnits_, packUnits_;
  double total_ = 1;
  double done_ = 0;
  double limit_ = 0;               // the end of the current index's share
  double stageFrom_ = 0, stageTo_ = 0;
  int shown_ = 0;
};

class KeyProgress {
 public:
  KeyProgress(SplitProgress& progress, int64_t keys, int weight);
  // Counts a key; false when a stop was requested.
  [[nodiscard]] bool count() {
    if (progress_.stopRequested()) return false;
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
