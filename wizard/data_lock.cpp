// The free test and the waiting thread.
#include "wizard/data_lock.h"

#include "platform/file.h"
#include "wizard/event_loop.h"
#include "wizard/wizard_sink.h"
#include "wizard/wizard_texts.h"

namespace veltra::wizard {

// A missing file counts as free, while one that cannot be opened for writing counts as in use.
bool textsFileFree(const std::string& ndtPath) {
  if (!platform::fileExists(ndtPath)) return true;
  platform::Handle h = platform::openFile(ndtPath, platform::kReadWrite | platform::kBinary);
  if (h == platform::kNoHandle) return false;
  // The lock is only a probe and is released at once, so the answer describes this moment and
  // reserves nothing.
  bool free = platform::tryLockRegion(h, 0, 512) == 0;
  if (free) {
    (void)platform::unlockRegion(h, 0, 512);
    char head[100];
    // Only a read error matters: a file shorter than the buffer, even an empty one, still passes.
    free = platform::readAt(h, head, sizeof head, 0) >= 0;
  }
  (void)platform::closeFile(h);
  return free;
}

std::string lockFilePath(const std::string& targetPath) { return targetPath + ".LCK"; }

bool createLockFile(const std::string& path) {
  platform::Handle h = platform::openFile(
      path, platform::kWriteOnly | platform::kCreate | platform::kNoFollow | platform::kBinary, platform::kBaseFileMode);
  if (h == platform::kNoHandle) return false;
  return platform::closeFile(h) == 0;
}

LockWait::LockWait(EventLoop& loop, WizardSink& sink, Options options, Done done)
    : loop_(loop), sink_(sink), options_(std::move(options)), done_(std::move(done)),
      token_(std::make_shared<int>(0)) {
  // Started in the body, once all members are constructed, because run() uses them at once.
  thread_ = std::thread([this] { run(); });
}

LockWait::~LockWait() { stop(); }

// May be called repeatedly, but not from the waiting thread, which cannot join itself.
void LockWait::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LockWait::run() {
  sink_.showLine(text(kTextWaitingForWorkstations), 0);
  int counter = 0;
  bool freed = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Waits before the first test too; the predicate keeps a spurious wake-up from cutting the
      // interval short.
      wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs), [this] { return stopping_; });
      if (stopping_) return;
    }
    counter += kStep;
    sink_.setPosition(counter);
    if (textsFileFree(options_.ndtPath)) {
      freed = true;
      break;
    }
    // Checked after the file test, so the last round can still succeed.
    if (counter > options_.limit) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
  // The posted call uses copies and not `this`, and does nothing once the token has expired with
  // its owner.
  std::weak_ptr<int> alive = token_;
  Done done = done_;
  loop_.post([alive, done, freed] {
    if (!alive.expired()) done(freed);
  });
}

}  // namespace veltra::wizard
