// SIGTERM, SIGINT and SIGHUP as the user's Cancel answered Yes.
//
// The handler only notes the signal and writes one byte into a pipe; a
// thread of its own reads the pipe and calls `onStop` once, on that thread
// (the caller posts the stop to its event loop from there). Every later
// signal is absorbed the same way and ignored, so a second Ctrl-C while the
// installation is being rolled back cannot cut the roll-back short. The
// handlers stay installed for the rest of the process, also after this
// object is gone, so the tear-down that settles a run is never interrupted
// either.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace veltra::tools {

class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (writeEnd() < 0) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe drops the byte, never blocks the handler
      readEnd() = fds[0];
      writeEnd() = fds[1];
    }
    struct sigaction sa {};
    sa.sa_handler = &StopSignals::handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) (void)::sigaction(s, &sa, nullptr);
    thread_ = std::thread([this] { watch(); });
  }
  ~StopSignals() {
    if (!thread_.joinable()) return;
    closing_ = true;
    char c = kQuit;
    (void)!::write(writeEnd(), &c, 1);
    thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether a stop signal has arrived in this process.
  static bool received() { return count() > 0; }

 private:
  static constexpr char kSignal = 's';
  static constexpr char kQuit = 'q';

  static int& readEnd() {
    static int fd = -1;
    return fd;
  }
  static int& writeEnd() {
    static int fd = -1;
    return fd;
  }
  static std::atomic<int>& count() {
    static std::atomic<int> n{0};
    return n;
  }
  static void handler(int) {
    int saved = errno;
    count().fetch_add(1, std::memory_order_relaxed);
    char c = kSignal;
    (void)!::write(writeEnd(), &c, 1);
    errno = saved;
  }
  void watch() {
    bool told = false;
    for (;;) {
      char c = 0;
      ssize_t n = ::read(readEnd(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (c == kQuit && closing_) return;
      if (c == kSignal && !told) {
        told = true;
        if (onStop_) onStop_();
      }
    }
  }

  std::function<void()> onStop_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace veltra::tools
