// A workstation process for tests: a child that holds a shared region lock
// on the first 512 bytes of a base's .ndt file, as a workstation using the
// base does, until release() (or destruction).
#pragma once

#include <unistd.h>
#include <sys/wait.h>

#include <string>

#include "platform/file.h"

namespace veltra::test {

// A workstation process that uses a base: it holds a shared region lock on
// the first 512 bytes of the .ndt file until release() (or destruction).
class WorkstationClient {
 public:
  explicit WorkstationClient(const std::string& ndtPath) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      platform::Handle h = platform::openFile(ndtPath, platform::kReadOnly | platform::kBinary);
      char c = (h != platform::kNoHandle && platform::tryLockRegion(h, 0, 512) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    release_ = go[1];
    char c = 'n';
    locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~WorkstationClient() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!::write(release_, &c, 1);
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace veltra::test
