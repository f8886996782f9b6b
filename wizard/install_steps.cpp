// Completion and roll-back. Each step looks at the files as they are now,
// so running a step twice, or after a crash inside it, changes nothing more.
#include "wizard/install_steps.h"

#include <algorithm>

#include "platform/file.h"
#include "splitter/target_lock.h"
#include "wizard/base_files.h"
#include "wizard/base_register.h"
#include "wizard/profile_file.h"

namespace veltra::wizard {
namespace {

bool removeIfThere(const std::string& path) { return !platform::fileExists(path) || platform::removeFile(path); }

}  // namespace

std::string dataEntryFor(const std::string& target) {
  std::string folder = folderOf(target);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return "\\" + nameOf(folder);
}

bool completeRun(const WorkstationFiles& files, const InstallJournal& j) {
  const std::string name = nameOf(j.target);
  if (writeInstalledSet(files.reg, makeInstalledSet(name, j.kind, j.segments)) != kRegisterFound) return false;
  InstalledBaseRecord record = makeBaseRecord(j.target + ".ndt", j.kind);
  record.primaryValue = j.primaryValue;
  if (writeBaseRecord(files.reg, record) != kRegisterFound) return false;
  if (!writeProfileString(files.ini, "Setup", "Source", j.setsFolder)) return false;
  if (!j.sourceSet.empty() && !writeProfileString(files.ini, "Setup", kInstalledFromKey, j.sourceSet)) return false;
  bool ok = true;
  if (j.deleteBackups)
    for (const BaseFile& b : backupFiles(folderOf(j.target), name)) ok = platform::removeFile(b.path) && ok;
  if (!j.lockFile.empty()) ok = removeIfThere(j.lockFile) && ok;
  ok = ok && writeProfileString(files.ini, "Environment", "Data", dataEntryFor(j.target));
  return ok && removeIfThere(files.journal);
}

bool rollBackRun(const WorkstationFiles& files, const InstallJournal& j) {
  const std::string folder = folderOf(j.target);
  const std::string name = nameOf(j.target);
  bool ok = true;
  // What the run made: files of the target's base that are none of those
  // it found there.
  for (const BaseFile& f : baseFiles(folder, name)) {
    platform::FileIdentity id;
    bool old = platform::fileIdentity(f.path, id) &&
               std::any_of(j.oldFiles.begin(), j.oldFiles.end(), [&](const auto& e) { return e.second == id; });
    if (!old) ok = platform::removeFile(f.path) && ok;
  }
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

}  // namespace veltra::wizard
