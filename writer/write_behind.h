// Writes done behind the caller: a run of pages handed over here is written
// by a background thread while the caller builds the next run, so that the
// system's copy of the bytes overlaps the work.
//
// A WriteThread is one such thread, started with its first job and told to
// end when the object goes; whoever writes one base, or one split of many
// bases, owns one and hands it to the queues that use it (nothing of it is
// process-wide). A child made by fork() does not have the parent's thread:
// a WriteThread used in another process than the one that started it starts
// its own there (the parent's state is left alone: its locks may have been
// held at the fork).
//
// A WriteQueue belongs to one file. The caller's buffer belongs to a queued
// write until wait() has returned; the writes of a queue are done in the
// order they were handed over (one thread serves a queue). A write that
// fails, or comes out short, is reported by the next wait() (and every wait
// after it). Every so many bytes written (kWritebackBytes) the thread also
// starts the system's writeback of the file. When no thread can be started
// the bytes are written at once, and the result counts as the job's.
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

class WriteQueue;

class WriteThread {
 public:
  WriteThread() = default;
  // The queues that used the thread have waited for their writes by then;
  // the thread ends once it has nothing left to do.
  ~WriteThread();
  WriteThread(const WriteThread&) = delete;
  WriteThread& operator=(const WriteThread&) = delete;

 private:
  friend class WriteQueue;
  struct Job {
    WriteQueue* queue;
    platform::Handle handle;
    const uint8_t* data;
    size_t n;
    int64_t offset;
    int64_t writebackEvery;
  };
  struct State;
  // Hands a job to the thread (started now when it is not running in this
  // process). false when no thread can be started.
  bool push(const Job& job);
  static bool writeWhole(const Job& job, int* error);
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  long pid_ = 0;  // the process that started the thread
};

class WriteQueue {
 public:
  WriteQueue() = default;
  ~WriteQueue() { (void)wait(); }
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues a write of n bytes of `data` at `offset` of `handle`, done by
  // `thread`. The handle must stay open until wait() has returned; all the
  // writes of one queue go to one thread.
  void submit(WriteThread& thread, platform::Handle handle, const uint8_t* data, size_t n, int64_t offset,
              int64_t writebackEvery);
  // Waits until every queued write is done. true when all of them (and all
  // earlier ones) were written whole; false leaves the system's error
  // number of the failure in errno.
  [[nodiscard]] bool wait() { return waitAtMost(0); }
  // Waits until at most n writes are pending (the oldest are done first).
  [[nodiscard]] bool waitAtMost(int n);
  bool failed() const;

 private:
  friend class WriteThread;
  void finish(bool ok, int systemError);

  mutable std::mutex mutex_;
  std::condition_variable done_;
  int pending_ = 0;
  bool failed_ = false;
  int systemError_ = 0;
  int64_t unsent_ = 0;  // bytes since the last start of writeback (the thread's)
};

}  // namespace veltra::writer
