// The lock a split holds on each base it writes, from before it deletes or
// creates any file of the base until the split ends, so that a second split
// (another installer, vsplit run by hand) into the same base fails at once
// instead of corrupting the first one's files.
//
// The lock is a region lock on a small file of the split's own beside the
// base, NAME.split-lock, made when it is missing and deleted again when the
// lock is released. Why not the engine's base lock: that locks "WINDIC.LCK"
// in the folder, which the engine never creates and which the reference
// system's workstations hold while they use any base of the folder, so it
// would make an installation wait on unrelated bases in the same data
// folder (and fail where the file is missing). Why not the base's own
// files: the split deletes or renames them and creates new ones, and a
// lock does not outlive its file. Why a region lock and not merely a file
// made exclusively: the system drops a region lock when its process ends,
// so a split that is killed leaves no lock behind, only a file that the
// next split reuses.
//
// A lock file is deleted while its lock is still held; a split that opened
// the same file just before, and gets the lock just after, finds that the
// name no longer leads to its file and tries again with a fresh one.
#pragma once

#include <string>

#include "platform/file.h"

namespace veltra::splitter {

constexpr const char kTargetLockSuffix[] = ".split-lock";

class TargetLock {
 public:
  enum Outcome {
    kTaken,   // the lock is held until release() or destruction
    kBusy,    // another split holds it
    kNoLock,  // the lock file cannot be made or locked here (a missing or
              // read-only folder, a file system without locks): nothing is
              // held, and whatever stops the lock will stop the base's files
  };

  TargetLock() = default;
  ~TargetLock() { release(); }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;
  TargetLock(TargetLock&& other) noexcept;
  TargetLock& operator=(TargetLock&& other) noexcept;

  // Locks the base named `stem` (a path without extension) without waiting.
  [[nodiscard]] Outcome take(const std::string& stem);
  // Deletes the lock file and lets the lock go (nothing when none is held).
  void release();

  bool held() const { return handle_ != platform::kNoHandle; }
  const std::string& path() const { return path_; }

 private:
  platform::Handle handle_ = platform::kNoHandle;
  std::string path_;
};

}  // namespace veltra::splitter
