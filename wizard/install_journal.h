// The journal of an installation run, and the lock that one installer per
// workstation holds.
//
// The journal "..\veltra.run" is a profile file of the workstation that the
// reference system's clients never read. It is written (atomically) before
// the run touches anything: before the lock file, before "**LOCKED**" goes
// into [Environment] Data, before the split. It holds what a later start
// needs to finish or undo the run when this one is killed or crashes:
//
//   [Install]
//   State=running | committed     committed: the new base is complete
//   Target=<target path>          without extension, an absolute host path
//   Source=<folder>               [Setup] Source to write after success
//   Set=<name>                    the set's base name, for [Setup] InstalledFrom
//   Kind=<n>  Primary=<n>         the PRIMARY record's kind and value at 24
//   Segments=<ids>                the chosen SegmentIds, blank-separated
//   DataLocked=0|1  Data=<value>  the saved [Environment] Data
//   Lock=<path>                   the lock file (absolute host path), or empty
//   Backups=keep|delete           after success: whether the split left
//                                 backups to delete (its result 555)
//   Old.<ext>=<device>:<inode>    the files the target's base had before
//                                 the run (see base_files.h)
//
// Paths are absolute, so that a start from any current folder finds the
// same files; a start carries a journal out only when its paths lie in the
// workstation's own data folder.
//
// InstallerLock is an exclusive region lock on "..\setup.lck" (created
// when missing, deleted again while still locked when it is let go), held
// by a running installer for its whole life: a start that gets the lock
// knows that no other installer works on this workstation, so a journal it
// finds belongs to a run that ended without finishing, and temporary files
// of the workstation's own files belong to a process that is gone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"

namespace veltra::wizard {

constexpr char kJournalName[] = "veltra.run";
constexpr char kInstallerLockName[] = "setup.lck";

struct InstallJournal {
  enum class State { kRunning, kCommitted };

  State state = State::kRunning;
  std::string target;
  std::string setsFolder;
  std::string sourceSet;  // the base name of the set installed from; may be empty
  uint16_t kind = 0;
  uint16_t primaryValue = 0;
  std::vector<int> segments;
  bool dataLocked = false;
  std::string savedData;
  std::string lockFile;
  bool deleteBackups = false;
  // The identities of the target base's files before the run, by extension
  // as on disk.
  std::map<std::string, platform::FileIdentity> oldFiles;
};

enum JournalRead : int {
  kJournalRead = 1,
  kJournalMissing = 0,
  kJournalDamaged = -1,  // unreadable, or a value missing or out of range
};

// Writes the journal atomically; false when it cannot be written.
[[nodiscard]] bool writeJournal(const std::string& path, const InstallJournal& journal);
[[nodiscard]] int readJournal(const std::string& path, InstallJournal& journal);

// Notes the identities of the base files now at `target` (a path without
// extension).
void noteOldFiles(InstallJournal& journal);

class InstallerLock {
 public:
  InstallerLock() = default;
  ~InstallerLock();
  InstallerLock(const InstallerLock&) = delete;
  InstallerLock& operator=(const InstallerLock&) = delete;

  enum Result { kTaken, kBusy, kUnavailable /* the file cannot be opened */ };
  // Takes the lock on the file at `path` without waiting.
  Result take(const std::string& path);
  void release();
  bool held() const { return handle_ != platform::kNoHandle; }

 private:
  platform::Handle handle_ = platform::kNoHandle;
  std::string path_;
};

}  // namespace veltra::wizard
