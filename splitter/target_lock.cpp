#include "splitter/target_lock.h"

#include <cerrno>
#include <utility>

namespace veltra::splitter {
namespace {

// Attempts at a lock file that another split deleted under us.
constexpr int kAttempts = 5;

}  // namespace

TargetLock::TargetLock(TargetLock&& other) noexcept
    : handle_(std::exchange(other.handle_, platform::kNoHandle)), path_(std::move(other.path_)) {}

TargetLock& TargetLock::operator=(TargetLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, platform::kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

TargetLock::Outcome TargetLock::take(const std::string& stem) {
  release();
  const std::string path = stem + kTargetLockSuffix;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Never through a link: the lock file is made or opened here only.
    const platform::Handle h =
        platform::openFile(path, platform::kReadWrite | platform::kCreate | platform::kNoFollow, platform::kBaseFileMode);
    if (h == platform::kNoHandle) return kNoLock;
    if (platform::tryLockRegion(h, 0, 1) != 0) {
      const int error = platform::lastError();
      platform::closeFile(h);
      return error == EAGAIN || error == EACCES ? kBusy : kNoLock;
    }
    // The name must still lead to the file that is locked.
    platform::FileIdentity locked, named;
    if (platform::handleIdentity(h, locked) && platform::fileIdentity(path, named) && locked == named) {
      handle_ = h;
      path_ = path;
      return kTaken;
    }
    platform::closeFile(h);
  }
  return kNoLock;
}

void TargetLock::release() {
  if (handle_ == platform::kNoHandle) return;
  // Deleted first, while still locked (see the header).
  (void)platform::removeFile(path_);
  platform::closeFile(handle_);
  handle_ = platform::kNoHandle;
  path_.clear();
}

}  // namespace veltra::splitter
