// The background writer: one thread for the process, started with the
// first queued write. A child made by fork() has no such thread, so a
// process that finds itself with another process id starts its own (the
// parent's state is left alone: its locks may have been held at the fork).
#include "writer/write_behind.h"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <thread>

namespace veltra::writer {

class BackgroundWriter {
 public:
  struct Job {
    WriteQueue* queue;
    platform::Handle handle;
    const uint8_t* data;
    size_t n;
    int64_t offset;
    int64_t writebackEvery;
  };

  // Writes a job's bytes: false with the system's error number on a
  // failure or a short write.
  static bool writeWhole(const Job& job, int* error) {
    size_t done = 0;
    while (done < job.n) {
      const int64_t w = platform::writeAt(job.handle, job.data + done, job.n - done, job.offset + int64_t(done));
      if (w <= 0) {
        *error = w < 0 ? errno : ENOSPC;
        return false;
      }
      done += size_t(w);
    }
    return true;
  }

  static BackgroundWriter& instance() {
    // Never destroyed: the thread may still wait for work when the process
    // ends, and every queue has been waited for by then.
    static BackgroundWriter* current = nullptr;
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    if (current == nullptr || current->pid_ != ::getpid()) current = new BackgroundWriter();
    return *current;
  }

  void push(const Job& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(job);
    }
    wake_.notify_one();
  }

 private:
  BackgroundWriter() : pid_(::getpid()), thread_([this] { run(); }) { thread_.detach(); }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      int error = 0;
      const bool ok = writeWhole(job, &error);
      if (ok && job.writebackEvery > 0) {
        job.queue->unsent_ += int64_t(job.n);
        if (job.queue->unsent_ >= job.writebackEvery) {
          job.queue->unsent_ = 0;
          (void)platform::startWriteback(job.handle, 0, 0);
        }
      }
      job.queue->finish(ok, error);
    }
  }

  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::thread thread_;
};

void WriteQueue::submit(platform::Handle handle, const uint8_t* data, size_t n, int64_t offset,
                        int64_t writebackEvery) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
  }
  const BackgroundWriter::Job job{this, handle, data, n, offset, writebackEvery};
  try {
    BackgroundWriter::instance().push(job);
  } catch (...) {
    // No thread could be started (or no memory for the job): the bytes are
    // written here and now, and the result counts as the job's.
    int error = 0;
    const bool ok = BackgroundWriter::writeWhole(job, &error);
    finish(ok, error);
  }
}

void WriteQueue::finish(bool ok, int systemError) {
  // Notified under the lock: once wait() has seen the count reach zero the
  // queue may be destroyed, so nothing of it is touched after the unlock.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok && !failed_) {
    failed_ = true;
    systemError_ = systemError;
  }
  --pending_;
  done_.notify_all();
}

bool WriteQueue::waitAtMost(int n) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this, n] { return pending_ <= n; });
  if (failed_) errno = systemError_;
  return !failed_;
}

bool WriteQueue::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

}  // namespace veltra::writer
