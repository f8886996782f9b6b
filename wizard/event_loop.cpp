// QueueLoop: queued calls first, then due timers, one call at a time, each
// run with the mutex released so that it may post, start or kill timers.
#include "wizard/event_loop.h"

#include <utility>

namespace veltra::wizard {

QueueLoop::QueueLoop() : uiThread_(std::this_thread::get_id()) {}

void QueueLoop::post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(call));
  }
  // Notified after the mutex is released, so the woken thread does not at once block on it again.
  wake_.notify_one();
}

void QueueLoop::startTimer(int id, int ms, std::function<void()> call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Timer& t = timers_[id];
    // With a period of 0 the timer would be due again on each pass of run(), which would then
    // never sleep while it is active.
    t.ms = ms < 1 ? 1 : ms;
    t.due = Clock::now() + std::chrono::milliseconds(t.ms);
    t.call = std::move(call);
  }
  // run() may be sleeping until a later timer is due, or with no time limit, and must work out its
  // wait again.
  wake_.notify_one();
}

void QueueLoop::killTimer(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase(id);
}

bool QueueLoop::onUiThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::this_thread::get_id() == uiThread_;
}

bool QueueLoop::takeCall(std::function<void()>* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  *call = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

int QueueLoop::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  uiThread_ = std::this_thread::get_id();
  while (!quit_) {
    // The queue is looked at again after each call, so a timer that is due waits until the queue
    // is empty.
    if (!queue_.empty()) {
      std::function<void()> call = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (call) call();
      lock.lock();
      continue;
    }
    // The comparison is strict and the map is ordered by id, so of two timers due at the same
    // moment the lower id runs first.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (next == timers_.end() || it->second.due < next->second.due) next = it;
    if (next == timers_.end()) {
      // Waking proves nothing by itself; the loop starts over and checks quit_, the queue and the
      // timers again.
      wake_.wait(lock);
      continue;
    }
    Clock::time_point now = Clock::now();
    if (next->second.due > now) {
      wake_.wait_until(lock, next->second.due);
      continue;
    }
    // A late timer runs once and is due again one period from now (ticks
    // missed meanwhile are not made up, as with the system's timers).
    next->second.due = now + std::chrono::milliseconds(next->second.ms);
    // A copy, because the timer needs its call again next period, and because the call may kill or
    // restart its own timer once the mutex is released. For the same reason the iterator is not
    // used after the unlock.
    std::function<void()> call = next->second.call;
    lock.unlock();
    if (call) call();
    lock.lock();
  }
  return result_;
}

void QueueLoop::quit(int result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first result is kept when quit() is called again. quit_ is not cleared afterwards, so a
    // later run() returns this result at once and leaves queued calls unrun.
    if (!quit_) result_ = result;
    quit_ = true;
  }
  wake_.notify_all();
}

bool QueueLoop::quitting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_;
}

int QueueLoop::processPending() {
  int count = 0;
  std::function<void()> call;
  // The mutex is held only while a call is taken. A call that always posts itself again would keep
  // this loop from ending.
  while (takeCall(&call)) {
    if (call) call();
    ++count;
  }
  return count;
}

bool QueueLoop::fireTimer(int id) {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    // Moved on before the call runs, so run() waits a full period from now before it fires the
    // timer again.
    it->second.due = Clock::now() + std::chrono::milliseconds(it->second.ms);
    call = it->second.call;
  }
  if (call) call();
  return true;
}

bool QueueLoop::timerActive(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count(id) != 0;
}

int QueueLoop::timerPeriod(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second.ms;
}

}  // namespace veltra::wizard
