// The background writer. Its thread is detached and holds the shared state
// it works on, so the object may go while the thread finishes: it is told
// to end and does so once its queue of jobs is empty (the queues that used
// it have waited for their jobs before).
#include "writer/write_behind.h"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <thread>

namespace veltra::writer {

struct WriteThread::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool ending = false;
};

WriteThread::~WriteThread() {
  // In a child made by fork() the state is the parent's: left alone.
  if (!state_ || pid_ != long(::getpid())) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
  }
  state_->wake.notify_one();
}

bool WriteThread::writeWhole(const Job& job, int* error) {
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

bool WriteThread::push(const Job& job) {
  try {
    if (!state_ || pid_ != long(::getpid())) {
      auto state = std::make_shared<State>();
      std::thread([state] { run(state); }).detach();
      state_ = std::move(state);
      pid_ = long(::getpid());
    }
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->jobs.push_back(job);
    }
  } catch (...) {
    return false;
  }
  state_->wake.notify_one();
  return true;
}

void WriteThread::run(const std::shared_ptr<State>& state) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&state] { return !state->jobs.empty() || state->ending; });
      if (state->jobs.empty()) return;  // ending, and nothing left to write
      job = state->jobs.front();
      state->jobs.pop_front();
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

void WriteQueue::submit(WriteThread& thread, platform::Handle handle, const uint8_t* data, size_t n, int64_t offset,
                        int64_t writebackEvery) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
  }
  const WriteThread::Job job{this, handle, data, n, offset, writebackEvery};
  if (!thread.push(job)) {
    // No thread could be started (or no memory for the job): the bytes are
    // written here and now, and the result counts as the job's.
    int error = 0;
    const bool ok = WriteThread::writeWhole(job, &error);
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
