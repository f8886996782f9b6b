// Locking the installed data against the workstations while an update
// replaces it, and waiting for them to let it go.
//
// A workstation that uses a base holds a region lock on the first 512 bytes
// of its .ndt file (a shared one when it reads). The file is free when it
// does not exist, or when it opens for reading and writing (never created
// here), an exclusive lock on that region can be taken at once (and is let
// go at once) and its first 100 bytes can be read.
//
// LockWait is the waiting thread: it shows text 157 and then, every poll
// period, adds 2000 to a counter shown as the progress position (the face
// shows the range 0..178000) until the file is free or the counter passes
// the limit; `done` is then posted to the UI thread with the outcome. The
// thread talks to the face only through the sink, so it waits while the
// sink is paused; stop() ends the wait early (no outcome is posted) and
// joins the thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace veltra::wizard {

class EventLoop;
class WizardSink;

constexpr char kLockedData[] = "**LOCKED**";

bool textsFileFree(const std::string& ndtPath);

// The lock file of a base: its .NDT path with the extension ".LCK".
std::string lockFilePath(const std::string& targetPath);
// Creates the lock file empty (an existing one is kept); false on failure.
[[nodiscard]] bool createLockFile(const std::string& path);

class LockWait {
 public:
  static constexpr int kStep = 2000;
  static constexpr int kRangeHigh = 178000;

  struct Options {
    std::string ndtPath;
    int pollMs = 2000;
    int limit = 180000;  // the counter value past which the wait gives up
  };
  // freed: the file became free; otherwise the wait gave up.
  using Done = std::function<void(bool freed)>;

  LockWait(EventLoop& loop, WizardSink& sink, Options options, Done done);
  ~LockWait();
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  void stop();

 private:
  void run();

  EventLoop& loop_;
  WizardSink& sink_;
  Options options_;
  Done done_;
  std::shared_ptr<int> token_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veltra::wizard
