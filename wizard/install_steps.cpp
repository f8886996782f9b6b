// Completion and roll-back. Each step looks at the files as they are now,
// so running a step twice, or after a crash inside it, changes nothing more.
#include "wizard/install_steps.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/path.h"
#include "wizard/data_lock.h"
#include "wizard/install_log.h"
#include "wizard/wizard_paths.h"
#include "splitter/target_lock.h"
#include "wizard/base_files.h"
#include "wizard/base_register.h"
#include "wizard/profile_file.h"

namespace veltra::wizard {
namespace {

bool removeIfThere(const std::string& path) { return !platform::fileExists(path) || platform::removeFile(path); }

}  // namespace

std::string dataEntryFor(const std::string& target) {
  // The trailing separators go first so that the folder itself is the last part of the path: a
  // folder part of /v/Data/ gives \Data.
  std::string folder = folderOf(target);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return "\\" + nameOf(folder);
}

// Stops at the first step that fails, which leaves the journal in place for another pass. The
// steps already done can be repeated: deleted backups are no longer listed, and the records are
// written again from the journal and the base.
bool completeRun(const WorkstationFiles& files, const InstallJournal& j) {
  const std::string name = nameOf(j.target);
  // The journal says the new base is complete: the replaced one is of no
  // further use, and its room may be what the writes below need.
  if (j.deleteBackups)
    for (const BaseFile& b : backupFiles(folderOf(j.target), name))
      if (!platform::removeFile(b.path)) return false;
  if (writeInstalledSet(files.reg, makeInstalledSet(name, j.kind, j.segments)) != kRegisterFound) return false;
  InstalledBaseRecord record = makeBaseRecord(j.target + ".ndt", j.kind);
  record.primaryValue = j.primaryValue;
  if (writeBaseRecord(files.reg, record) != kRegisterFound) return false;
  if (!writeProfileString(files.ini, "Setup", "Source", j.setsFolder)) return false;
  if (!j.sourceSet.empty() && !writeProfileString(files.ini, "Setup", kInstalledFromKey, j.sourceSet)) return false;
  bool ok = true;
  if (!j.lockFile.empty()) ok = removeIfThere(j.lockFile) && ok;
  // Data is written only once the lock file is gone: a failed deletion leaves ok false, and the &&
  // then skips both this write and the deletion of the journal.
  ok = ok && writeProfileString(files.ini, "Environment", "Data", dataEntryFor(j.target));
  return ok && removeIfThere(files.journal);
}

// Unlike completion, this goes on after a failure: the calls stand before "&& ok", so they run
// whatever failed earlier, and ok only remembers the failure so that the journal stays.
bool rollBackRun(const WorkstationFiles& files, const InstallJournal& j) {
  const std::string folder = folderOf(j.target);
  const std::string name = nameOf(j.target);
  bool ok = true;
  // What the run made: files of the target's base that are none of those
  // it found there.
  for (const BaseFile& f : baseFiles(folder, name)) {
    platform::FileIdentity id;
    // Compared by identity and not by name, because a new file may carry the name of an old one. A
    // backup renamed back keeps its identity, so a second pass leaves it alone.
    bool old = platform::fileIdentity(f.path, id) &&
               std::any_of(j.oldFiles.begin(), j.oldFiles.end(), [&](const auto& e) { return e.second == id; });
    if (!old) ok = platform::removeFile(f.path) && ok;
  }
  // The run's own files are dealt with before this, since they may occupy the names the backups
  // return to.
  for (const BaseFile& b : backupFiles(folder, name)) ok = platform::renameFile(b.path, restoredPath(b)) && ok;
  // A split that was killed with the run leaves its lock file beside the
  // base; it goes once no split holds it.
  if (platform::fileExists(j.target + splitter::kTargetLockSuffix)) {
    splitter::TargetLock leftover;
    if (leftover.take(j.target) == splitter::TargetLock::kTaken) leftover.release();
  }
  if (j.dataLocked) ok = writeProfileString(files.ini, "Environment", "Data", j.savedData) && ok;
  if (!j.lockFile.empty()) ok = removeIfThere(j.lockFile) && ok;
  return ok && removeIfThere(files.journal);
}

bool carryOut(const WorkstationFiles& files, const InstallJournal& j) {
  const bool committed = j.state == InstallJournal::State::kCommitted;
  for (int attempt = 0; attempt < kCarryOutAttempts; ++attempt) {
    // A pass that succeeds ends the loop, but its result is not the answer: after the last pass,
    // failed or not, the checks below read the files afresh.
    if (committed ? completeRun(files, j) : rollBackRun(files, j)) break;
  }
  return committed ? runCompleted(files, j) : runRolledBack(files, j);
}

namespace {

bool lockFileGone(const InstallJournal& j) { return j.lockFile.empty() || !platform::fileExists(j.lockFile); }

}  // namespace

bool runRolledBack(const WorkstationFiles& files, const InstallJournal& j) {
  const std::string folder = folderOf(j.target);
  const std::string name = nameOf(j.target);
  if (platform::fileExists(files.journal) || !lockFileGone(j) || !backupFiles(folder, name).empty()) return false;
  const std::string data = readProfileString(files.ini, "Environment", "Data", "", 1024);
  // For a run that did not lock Data the saved value is not consulted; it is enough that the entry
  // is not the locked mark.
  if (j.dataLocked ? data != j.savedData : data == kLockedData) return false;
  // The base's files are exactly those it had before the run.
  size_t old = 0;
  for (const BaseFile& f : baseFiles(folder, name)) {
    platform::FileIdentity id;
    if (!platform::fileIdentity(f.path, id) ||
        std::none_of(j.oldFiles.begin(), j.oldFiles.end(), [&](const auto& e) { return e.second == id; }))
      return false;
    ++old;
  }
  // Each file found matched an old one, but one could still be missing: with three files recorded
  // and two left, both match and only the count, 2 against 3, shows it.
  return old == j.oldFiles.size();
}

bool runCompleted(const WorkstationFiles& files, const InstallJournal& j) {
  const std::string folder = folderOf(j.target);
  const std::string name = nameOf(j.target);
  if (platform::fileExists(files.journal) || !lockFileGone(j)) return false;
  if (j.deleteBackups && !backupFiles(folder, name).empty()) return false;
  if (readProfileString(files.ini, "Environment", "Data", "", 1024) != dataEntryFor(j.target)) return false;
  InstalledSetRecord record;
  if (readInstalledSet(files.reg, record) <= 0 || !platform::equalsNoCase(record.name, name)) return false;
  for (const char* extension : {".ndt", ".key", ".str"})
    if (!platform::fileExists(j.target + extension)) return false;
  return true;
}

bool syncBase(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::vector<BaseFile> files = baseFiles(folder, nameOf(target));
  if (files.empty()) return false;
  auto sync = [](const std::string& path) {
    platform::Handle h = platform::openFile(path, platform::kReadOnly | platform::kBinary);
    if (h == platform::kNoHandle) return false;
    bool synced = platform::syncFile(h) == 0;
    return platform::closeFile(h) == 0 && synced;
  };
  for (const BaseFile& f : files)
    if (!sync(f.path)) return false;
  // The folder comes last: syncing it makes the entries of the files durable, not just their
  // contents. An empty folder part means the current folder, hence the dot.
  return sync(folder.empty() ? "." : folder);
}

namespace {

// "<name>.~<digits>.<digits>": replaceFile's temporary of `name`.
bool isTemporaryOf(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() + 2 || entry.compare(0, name.size(), name) != 0 ||
      entry.compare(name.size(), 2, ".~") != 0)
    return false;
  const std::string rest = entry.substr(name.size() + 2);
  // For veltra.log.~812.3 the rest is 812.3, which splits into 812 and 3 and matches; a rest of
  // 812 has no dot, and 1.2.3 fails because 2.3 is not all digits.
  const size_t dot = rest.find('.');
  auto digits = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return dot != std::string::npos && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
}

}  // namespace

int removeLeftovers(const std::string& workstation, const std::vector<std::string>& dataFolders) {
  int removed = 0;
  std::vector<platform::DirectoryEntry> entries;
  if (platform::listDirectory(workstation, entries)) {
    for (const platform::DirectoryEntry& e : entries) {
      if (!e.isFile) continue;
      for (const char* name : {kJournalName, kLogName, "veltra.ini", "bases.org"})
        if (isTemporaryOf(e.name, name) && platform::removeFile(joinPath(workstation, e.name))) ++removed;
    }
  }
  const std::string spill = ".spill-";
  const std::string splitLock = splitter::kTargetLockSuffix;
  for (const std::string& folder : dataFolders) {
    if (!platform::listDirectory(folder, entries)) continue;
    for (const platform::DirectoryEntry& e : entries) {
      // A split's scratch files and its lock file go only once its lock
      // can be had: no split that could still use them is running.
      size_t cut = e.name.find(spill);
      bool lockFile = e.name.size() > splitLock.size() &&
                      e.name.compare(e.name.size() - splitLock.size(), splitLock.size(), splitLock) == 0;
      // The text before the suffix is the base's name: BASE.split-lock has 15 characters and the
      // suffix 11, so cut is 4, just as the search gives 4 for BASE.spill-1.
      if (lockFile) cut = e.name.size() - splitLock.size();
      // A cut of 0 means there is no base name before the suffix, hence no lock to take.
      if (cut == std::string::npos || cut == 0 || !(e.isFile || lockFile)) continue;
      const std::string stem = joinPath(folder, e.name.substr(0, cut));
      splitter::TargetLock lock;
      if (lock.take(stem) != splitter::TargetLock::kTaken) continue;
      // The scratch file is deleted while the lock is held, so that no split of this base can
      // begin to use it meanwhile.
      if (!lockFile && platform::removeFile(joinPath(folder, e.name))) ++removed;
      lock.release();
    }
  }
  return removed;
}

}  // namespace veltra::wizard
