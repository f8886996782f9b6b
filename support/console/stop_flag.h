// A request to stop a long operation, raised by whoever waits for it (the
// installer's window, another thread) and polled by the operation at its
// progress steps. Raising and polling are safe from any thread; the flag
// says nothing about when the operation notices it.
#pragma once

#include <atomic>

namespace veltra::support {

class StopFlag {
 public:
  void raise() { raised_.store(true, std::memory_order_relaxed); }
  void clear() { raised_.store(false, std::memory_order_relaxed); }
  bool raised() const { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

}  // namespace veltra::support
