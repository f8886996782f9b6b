// Queued calls go through QMetaObject::invokeMethod with a queued connection
// to an object of the UI thread, which Qt documents as safe from any thread.
// Timers are only touched on the UI thread; a timer that is killed from its
// own call is deleted later, never under its own signal.
#include "wizard/window/qt_event_loop.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace veltra::window {

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() {
  for (auto& [id, t] : timers_) {
    t.timer->stop();
    delete t.timer;
  }
}

void QtEventLoop::post(std::function<void()> call) {
  QMetaObject::invokeMethod(
      &context_, [call = std::move(call)] { if (call) call(); }, Qt::QueuedConnection);
}

void QtEventLoop::startTimer(int id, int ms, std::function<void()> call) {
  killTimer(id);
  Timer t;
  t.timer = new QTimer(&context_);
  t.call = std::make_shared<std::function<void()>>(std::move(call));
  t.timer->setInterval(ms < 1 ? 1 : ms);
  std::weak_ptr<std::function<void()>> weak = t.call;
  QObject::connect(t.timer, &QTimer::timeout, &context_, [weak] {
    // A copy: the call may kill its timer and so drop the stored one.
    if (auto call = weak.lock()) {
      std::shared_ptr<std::function<void()>> keep = call;
      (*keep)();
    }
  });
  t.timer->start();
  timers_[id] = std::move(t);
}

void QtEventLoop::killTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer->stop();
  it->second.timer->deleteLater();
  timers_.erase(it);
}

bool QtEventLoop::onUiThread() const { return QThread::currentThread() == context_.thread(); }

bool QtEventLoop::fireNow(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  std::shared_ptr<std::function<void()>> call = it->second.call;
  it->second.timer->start();  // the next tick one period from now
  (*call)();
  return true;
}

bool QtEventLoop::timerActive(int id) const { return timers_.count(id) != 0; }

int QtEventLoop::timerPeriod(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second.timer->interval();
}

}  // namespace veltra::window
