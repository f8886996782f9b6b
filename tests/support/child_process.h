// Runs a piece of code in a child process, for tests and benchmarks that
// must keep its memory, its signals or its resource limits apart from their
// own. The child ends with the body's result as its exit status.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace veltra::test {

struct ChildResult {
  bool exited = false;    // ended by exit, not by a signal
  int status = -1;        // its exit status when it exited
  int signal = 0;         // the signal that ended it otherwise
  double peakRssMb = 0;   // the child's peak resident memory
  double cpuSeconds = 0;  // the child's user and system time
};

inline ChildResult runInChild(const std::function<int()>& body) {
  ChildResult r;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() & 0xff);
  if (pid < 0) return r;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return r;
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.peakRssMb = double(usage.ru_maxrss) / 1024.0;
  r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return r;
}

}  // namespace veltra::test
