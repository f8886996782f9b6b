// Writes done behind the caller: a run of pages handed over here is written
// by one background thread while the caller builds the next run, so that
// the system's copy of the bytes overlaps the work.
//
// A WriteQueue belongs to one file. The caller's buffer belongs to a queued
// write until wait() has returned; the writes of a queue are done in the
// order they were handed over. A write that fails, or comes out short, is
// reported by the next wait() (and every wait after it). Every so many
// bytes written (kWritebackBytes) the thread also starts the system's
// writeback of the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file.h"

namespace veltra::writer {

// How many buffers a writer hands to its queue in turn: one being filled,
// the others on their way to the file.
constexpr int kWriteBuffers = 4;

class WriteQueue {
 public:
  WriteQueue() = default;
  ~WriteQueue() { (void)wait(); }
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues a write of n bytes of `data` at `offset` of `handle`. The
  // handle must stay open until wait() has returned.
  void submit(platform::Handle handle, const uint8_t* data, size_t n, int64_t offset, int64_t writebackEvery);
  // Waits until every queued write is done. true when all of them (and all
  // earlier ones) were written whole; false leaves the system's error
  // number of the failure in errno.
  [[nodiscard]] bool wait() { return waitAtMost(0); }
  // Waits until at most n writes are pending (the oldest are done first).
  [[nodiscard]] bool waitAtMost(int n);
  bool failed() const;

 private:
  friend class BackgroundWriter;
  void finish(bool ok, int systemError);

  mutable std::mutex mutex_;
  std::condition_variable done_;
  int pending_ = 0;
  bool failed_ = false;
  int systemError_ = 0;
  int64_t unsent_ = 0;  // bytes since the last start of writeback (the thread's)
};

}  // namespace veltra::writer
