// WizardSink: the installer's progress sink. Texts handed to beginStage and
// message are KOI8-R and shown in cp1251.
//
// The sink is called on worker threads (and, while the sets are opened, on
// the UI thread) but never touches the face from a worker: it keeps the
// latest status text, progress position and free-space figure, and posts at
// most one pending update at a time to the UI thread, which shows them at
// most 20 times a second (a call that comes sooner waits on a one-shot
// timer). So a run that reports every document is not slowed by the face.
// setProgress also measures the free space of the target's file system, at
// most once a second, for line 1017.
//
// The bar of an installation never goes back: setProgress maps the
// percentage it is given into the part of the bar the current step of the
// run has (setProgressBand: the split first, then the installer's own
// steps), and a value below what was shown since startProgress() shows
// what was shown.
//
// ask(text) posts the question to the UI thread and waits for the answer.
// A text "<path>" waits for a medium: the file's disk label comes from the
// profile file beside it (the path with the extension ".lst", section = the
// file name upper-cased, key "DISK"); the prompt is text 156 with the label,
// or text 103 with the path, with OK/Cancel, shown again while the file is
// missing; Cancel asks text 105 (Yes stops, No shows the prompt again).
// Any other text is a Yes/No question. Every question beeps twice first.
//
// pause() makes every later sink call of another thread wait until resume()
// (the core pauses the workers while it asks whether to cancel). shutdown()
// ends all waiting: open and later questions are answered "stop", pauses end
// and nothing more is posted. The destructor shuts down; it runs on the UI
// thread, after the workers have ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "support/console/progress_sink.h"
#include "wizard/event_loop.h"
#include "wizard/wizard_ui.h"

namespace veltra::wizard {

// The core's side of the sink, called on the UI thread.
class SinkDisplay {
 public:
  virtual void showStatus(const std::string& text) = 0;  // cp1251
  virtual void showProgressPosition(int position) = 0;
  virtual void showFreeSpace(int mib) = 0;  // line 1017, text 130
  virtual WizardUi& ui() = 0;               // questions and beeps

 protected:
  ~SinkDisplay() = default;
};

class WizardSink : public support::ProgressSink {
 public:
  static constexpr int kUpdateTimer = 2994;  // the one-shot timer of a held-back update
  static constexpr int kMinUpdateMs = 50;    // at most 20 updates a second
  static constexpr int kFreeSpaceMs = 1000;

  WizardSink(EventLoop& loop, SinkDisplay& display);
  ~WizardSink() override;

  void showLine(const char* text, int line) override;
  int setProgress(int percent) override;
  int ask(const char* text) override;

  // A new run: the bar starts at 0 and maps 0..100 onto the whole bar.
  void startProgress();
  // The percentages that follow take the part from..to of the bar.
  void setProgressBand(int from, int to);

  // A progress position outside 0..100 (the wait for workstations counts to
  // 178000); shown like setProgress but not stored as the percentage.
  void setPosition(int position);
  // The folder whose file system's free space line 1017 shows (system path).
  void setFreeSpacePath(const std::string& path);

  // Shows what is pending at once (UI thread).
  void flush();
  void pause();
  void resume();
  bool paused() const;
  void shutdown();
  // How many worker calls wait now, in a pause or for an answer.
  int waitingWorkers() const;

  // The question as the UI thread runs it: 0 go on, 1 stop.
  int runQuestion(const std::string& text);

 private:
  using Clock = std::chrono::steady_clock;

  // Blocks a worker while paused; false once shut down.
  bool waitIfPaused();
  void noteChange();
  void deliver();
  void deliverNow();
  int questionOnUiThread(const std::string& text);
  void beepTwice();

  EventLoop& loop_;
  SinkDisplay& display_;
  std::shared_ptr<int> token_;  // posted calls hold a weak copy: gone = sink gone

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool shutdown_ = false;
  bool pending_ = false;  // an update is posted and not yet shown
  std::string status_;
  bool statusDirty_ = false;
  int position_ = 0;
  bool positionDirty_ = false;
  int bandFrom_ = 0, bandTo_ = 100;
  int shownPercent_ = 0;  // the highest percentage shown since startProgress()
  int freeMb_ = 0;
  bool freeDirty_ = false;
  std::string freePath_;
  Clock::time_point lastFreeCheck_{};
  bool freeChecked_ = false;
  Clock::time_point lastDelivered_{};
  // The open question of a worker.
  uint64_t questionsAsked_ = 0;
  uint64_t questionsAnswered_ = 0;
  int answer_ = 1;
  int waiting_ = 0;
};

}  // namespace veltra::wizard
