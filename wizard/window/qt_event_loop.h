// QtEventLoop: the installer core's dialog thread on Qt's event loop.
//
// The thread that constructs it is the UI thread (the GUI thread of the
// QApplication). post() may be called from any thread: the call is queued to
// the UI thread as a queued invocation, so worker threads never touch a
// widget. Timers are QTimers on the UI thread, periodic until killed;
// starting a timer with the id of a running one replaces it. A timer's call
// may kill or restart its own timer. The loop must outlive every user of it
// (the Installer is destroyed first).
//
// fireNow() runs a timer's call at once (the window starts its first search
// as soon as it is on screen; tests end a 3-second pause without waiting).
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>

#include "wizard/event_loop.h"

class QTimer;

namespace veltra::window {

class QtEventLoop final : public wizard::EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void post(std::function<void()> call) override;
  void startTimer(int id, int ms, std::function<void()> call) override;
  void killTimer(int id) override;
  bool onUiThread() const override;

  // Runs the call of timer `id` once, now; false when no such timer runs.
  bool fireNow(int id);
  bool timerActive(int id) const;
  int timerPeriod(int id) const;  // ms, or -1 when no such timer runs

 private:
  struct Timer {
    QTimer* timer = nullptr;  // owned by context_, deleted later
    std::shared_ptr<std::function<void()>> call;
  };

  QObject context_;  // the receiver of queued calls; lives on the UI thread
  std::map<int, Timer> timers_;
};

}  // namespace veltra::window
