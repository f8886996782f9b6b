// The dialog thread: one thread (the UI thread) runs every handler of the
// installer core; other threads reach it only by posting calls.
//
// EventLoop is what the core needs of that thread: post() queues a call and
// may be used from any thread; startTimer()/killTimer() are used on the UI
// thread only. A timer is periodic: its call runs every `ms` milliseconds
// until it is killed (a one-shot timer kills itself in its call); starting a
// timer with the id of a running one replaces it. The Qt face implements the
// interface with queued invocations and QTimer.
//
// QueueLoop is the plain implementation for the terminal face and the tests:
// a mutex-guarded queue with a condition variable and a timer list, run() on
// the calling thread until quit(). For tests the timers are drivable:
// processPending() runs queued calls without waiting and without timers, and
// fireTimer() runs one timer's call at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace veltra::wizard {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual void post(std::function<void()> call) = 0;
  virtual void startTimer(int id, int ms, std::function<void()> call) = 0;
  virtual void killTimer(int id) = 0;
  // Whether the calling thread is the loop's UI thread.
  virtual bool onUiThread() const = 0;
};

class QueueLoop : public EventLoop {
 public:
  // The constructing thread is the UI thread until run() is called.
  QueueLoop();

  void post(std::function<void()> call) override;
  void startTimer(int id, int ms, std::function<void()> call) override;
  void killTimer(int id) override;
  bool onUiThread() const override;

  // Runs queued calls and due timers on this thread (which becomes the UI
  // thread) until quit(); returns quit's result.
  int run();
  // Ends run() after the call that is running; may be called from any thread.
  void quit(int result);
  bool quitting() const;

  // Runs every queued call, including calls queued meanwhile, without
  // waiting and without timers; the number run.
  int processPending();
  // Runs the call of timer `id` once, now; false when no such timer runs.
  bool fireTimer(int id);
  bool timerActive(int id) const;
  int timerPeriod(int id) const;  // ms, or -1 when no such timer runs

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    int ms = 0;
    Clock::time_point due;
    std::function<void()> call;
  };

  bool takeCall(std::function<void()>* call);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<int, Timer> timers_;
  std::thread::id uiThread_;
  bool quit_ = false;
  int result_ = 0;
};

}  // namespace veltra::wizard
