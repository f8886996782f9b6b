// The installation run of the wizard dialog: Next, the wait for the
// workstations, the installation thread's end, completion, roll-back,
// Cancel.
//
// Invariants kept here:
//  - the journal is on disk (journalActive_) before anything of the run
//    touches the workstation, and leaves it only once the run is completed
//    or rolled back; whatever ends the dialog meanwhile settles it
//    (settleRun), and a start after a crash finds it;
//  - at most one of the two threads runs, and the UI thread handles its end
//    only after joining it; while a thread runs, toggles, selections and
//    Next are ignored;
//  - the source base of the chosen set is used by the installation thread
//    alone while it runs; the installed base is closed before the lock test
//    and reopened by that thread.
#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "wizard/base_files.h"
#include "wizard/install_log.h"
#include "wizard/installer.h"
#include "wizard/profile_file.h"
#include "wizard/wizard_paths.h"
#include "wizard/wizard_texts.h"

namespace veltra::wizard {
namespace {

constexpr size_t kDataLength = 1024;
constexpr size_t kTargetNameLength = 8;

int megabytes(int64_t bytes) { return bytes < 0 ? 0 : int(std::min<int64_t>(bytes / (1024 * 1024), INT32_MAX)); }

bool succeeded(int result) { return result == 0 || result == 55 || result == 555; }

// A failure's text with the file it concerns and the system's own word.
std::string withCause(const std::string& message, const std::string& file, int error) {
  return message + "\n\n" + platform::hostPath(file) + ": " + platform::errorText(error);
}

}  // namespace

std::string Installer::targetFolder() const { return workstationPath(installed_ ? "Data" : "DATA"); }

void Installer::onNext() {
  if (finished_ || refusing_ || running_ || lockWait_ || cancelling_) return;
  SetEntry* set = sets_.at(current_);
  if (!set) return;
  nextPressed_ = true;
  setHelp(kHelpNext);
  if (!askAboutSpace(*set)) return;

  if (firstPress_) {
    firstPress_ = false;
    setStatus(text(kTextPreparing));
    setTreeEnabled(false);
    // An update that leaves recorded blocks out installs another
    // combination: its title is shown.
    BlockTally tally = set->tally();
    if (installed_ && !recordsAllBlocks(*installed_) &&
        (tally.deselected > 0 || size_t(tally.chosen) < installed_->segments.size())) {
      const Combination* c = set->findCombination(tally.weightSum);
      std::string title = c ? c->title : std::string(text(kTextNoSuchSet));
      int root = current_ * 1000;
      if (const TreeItem* item = treeItem(root)) setItem(root, title, item->image);
      setInfoLine(kLineSet, formatText(kTextWillInstall, title));
    }
  }

  if (!prepared_) {
    if (!prepare(*set)) return;
    prepared_ = true;
    if (update_ && !textsFileFree(targetPath_ + ".ndt")) {
      startLockWait();
      return;
    }
  }
  startInstallation(*set);
}

// The question comes once: when the set needs more than the target's file
// system has free, the user may go on or stop.
bool Installer::askAboutSpace(SetEntry& set) {
  if (spaceAsked_) return true;
  spaceAsked_ = true;
  int needed = int(set.size().diskKb / 1024) - installedMb_;
  int64_t bytes = options_.freeSpace(targetFolder());
  if (bytes < 0) bytes = options_.freeSpace(programFolder_);
  if (needed <= megabytes(bytes)) return true;
  while (sink_->ask(text(kTextMaybeNoSpace)) != 0) {
    Answer a = ui_.ask(text(kTextCancelQuestion), text(kTextCancelCaption), Buttons::kYesNo, Icon::kQuestion, true);
    if (a == Answer::kYes) {
      outcome_ = Outcome::kCancelled;
      finish(kFinishFailed);
      return false;
    }
  }
  return true;
}

// The target and, for an update, the lock of the installed data. The
// journal goes to disk before anything else changes.
bool Installer::prepare(SetEntry& set) {
  update_ = installed_.has_value();
  BlockTally tally = set.tally();
  std::string name;
  if (update_) {
    name = installed_->name;
  } else if (set.allChosen()) {
    name = platform::baseName(set.path());
  } else {
    const Combination* c = set.findCombination(tally.weightSum);
    if (c && c->targetUsable) name = c->target;
  }
  if (name.size() > kTargetNameLength) name.resize(kTargetNameLength);
  std::vector<int> segments = set.chosenSegments();
  if (usableBaseName(name)) {
    targetPath_ = systemForm(joinPath(targetFolder(), name));
    line_ = wizard::descriptionLine(set.lineForm(), targetPath_, segments);
  }
  if (!usableBaseName(name) || line_.empty()) {
    // A target name or a block the line cannot carry: nothing is touched.
    failRun(text(kTextFailure), Outcome::kFailed);
    return false;
  }

  const WorkstationFiles files = workstationFiles();
  journal_ = InstallJournal{};
  // The journal names the target by its absolute host path; the data
  // folder keeps the name the run gives it ([Environment] Data is made
  // from it), whatever case the folder on disk has.
  std::string upper = platform::hostPath(upperFolder_);
  if (upper.empty() || upper.back() != '/') upper += '/';
  journal_.target = upper + (update_ ? "Data/" : "DATA/") + name;
  // [Setup] Source names the distribution again, so that the next start
  // finds the sets where this one did: the folder in this host's one form,
  // without "." or "..".
  journal_.setsFolder = plan_.distribution();
  if (!journal_.setsFolder.empty() && !isPathSeparator(journal_.setsFolder[0]) && !hasDriveLetter(journal_.setsFolder))
    journal_.setsFolder = joinPath(platform::currentFolder(), journal_.setsFolder);
  if (!journal_.setsFolder.empty()) journal_.setsFolder = platform::hostPath(plainFolder(journal_.setsFolder));
  journal_.sourceSet = std::string(platform::baseName(set.path()));
  journal_.kind = primary_.kind;
  journal_.primaryValue = primary_.primaryValue;
  journal_.segments = segments;
  noteOldFiles(journal_);
  if (update_) {
    installedBase_.reset();  // closed for the lock test; the thread reopens it
    journal_.dataLocked = true;
    journal_.savedData = readProfileString(files.ini, "Environment", "Data", "", kDataLength);
    journal_.lockFile = lockFilePath(journal_.target);
  }
  if (!writeJournal(files.journal, journal_)) {
    failRun(text(kTextFailure), Outcome::kFailed);
    return false;
  }
  journalActive_ = true;
  if (update_ && !createLockFile(journal_.lockFile)) {
    failRun(withCause(text(kTextFailure), journal_.lockFile, platform::lastError()), Outcome::kFailed);
    return false;
  }
  if (update_ && !writeProfileString(files.ini, "Environment", "Data", kLockedData)) {
    failRun(withCause(text(kTextFailure), files.ini, platform::lastError()), Outcome::kFailed);
    return false;
  }
  return true;
}

void Installer::startLockWait() {
  setNextEnabled(false);
  setTreeEnabled(false);
  ui_.setProgressRange(0, LockWait::kRangeHigh);
  ui_.showProgress(true);
  LockWait::Options o;
  o.ndtPath = targetPath_ + ".ndt";
  o.pollMs = options_.lockPollMs;
  o.limit = options_.lockWaitSeconds * 1000;
  try {
    lockWait_ = std::make_unique<LockWait>(loop_, *sink_, std::move(o), [this](bool freed) { onLockWaitDone(freed); });
  } catch (const std::system_error& e) {
    lockWait_.reset();
    failRun(e.what(), Outcome::kFailed);
  }
}

void Installer::onLockWaitDone(bool freed) {
  if (!lockWait_) return;
  lockWait_->stop();
  lockWait_.reset();
  if (!freed) {
    sink_->showLine(text(kTextLockNotReleased), 0);
    outcome_ = Outcome::kLockNotReleased;
    failureText_ = text(kTextLockNotReleased);
    (void)rollBack();
    finish(kFinishFailed);
    return;
  }
  ui_.setProgressRange(0, 100);
  setNextEnabled(true);
  ui_.showProgress(false);
  post([this] { onNext(); });
}

void Installer::startInstallation(SetEntry& set) {
  // Next has done its work: while the run works only Cancel is live.
  setTreeEnabled(false);
  setNextEnabled(false);
  sink_->setFreeSpacePath(folderOf(targetPath_));
  WorkerJob job;
  job.sourcePath = systemForm(set.path());
  job.source = set.base();
  job.replacedPath = update_ && installedBaseFound_ ? targetPath_ : std::string();
  job.wholeSet = set.allChosen();
  job.line = line_;
  job.output = options_.splitOutput;
  // The run's log, beside the journal; without one the run goes on.
  logPath_ = workstationPath(kLogName);
  if (!beginRunLog(logPath_, "Installation of " + std::string(platform::baseName(set.path())) + " into " +
                                 platform::hostPath(targetPath_)))
    logPath_.clear();
  job.logPath = logPath_.empty() ? std::string() : platform::hostPath(logPath_);

  elapsed_ = 1;
  runStartMs_ = options_.monotonicMs();
  std::weak_ptr<int> alive = token_;
  loop_.startTimer(kSearchTimer, kRunTimerMs, [this, alive] {
    if (!alive.expired()) onSearchTimer();
  });
  setHelp(kHelpRunning);
  ui_.setProgressRange(0, 100);
  ui_.showProgress(true);
  worker_ = std::make_unique<InstallWorker>(loop_, *sink_);
  running_ = true;
  if (!worker_->start(std::move(job), [this](int result) { onInstallDone(result); })) {
    running_ = false;
    worker_.reset();
    loop_.killTimer(kSearchTimer);
    std::string error = platform::errorText(platform::lastError());
    outcome_ = Outcome::kFailed;
    failureText_ = error;
    ui_.ask(error, kCreateThreadCaption, Buttons::kOk, Icon::kStop, false);
    (void)rollBack();
    finish(kFinishFailed);
    return;
  }
  (void)sink_->setProgress(0);
}

void Installer::onInstallDone(int result) {
  if (!worker_) return;
  worker_->join();
  worker_.reset();
  running_ = false;
  sink_->flush();
  // A scratch file the split could not delete goes now that it has ended.
  (void)removeLeftovers(upperFolder_, {folderOf(targetPath_)});
  if (cancelling_) {
    // The user stopped the run: whatever the split got to is undone.
    (void)rollBack();
    noteInLog("Cancelled: the run was rolled back.\n");
    outcome_ = Outcome::kCancelled;
    finish(kFinishFailed);
    return;
  }
  if (succeeded(result)) {
    noteInLog("The split ended with " + std::to_string(result) + ": the new base is complete.\n");
    setHelp(kHelpDone);
    ui_.showProgress(false);
    complete(result);
    return;
  }
  ui_.showProgress(false);
  setNextEnabled(false);
  bool restored = rollBack();
  noteInLog("The split ended with " + std::to_string(result) + "; " +
            (restored ? "the run was rolled back.\n" : "the roll-back did not finish.\n"));
  if (result == -75) {
    outcome_ = Outcome::kCancelled;
    finish(kFinishFailed);
    return;
  }
  beepTwice();
  bool noSpace = result == -65;
  outcome_ = noSpace ? Outcome::kNoSpace : Outcome::kFailed;
  failureText_ = text(noSpace ? kTextNoSpace : kTextFailure);
  if (!logPath_.empty()) failureText_ += "\n\nSee log file " + platform::hostPath(logPath_) + ".";
  ui_.ask(failureText_, text(kTextCritical), Buttons::kOk, Icon::kStop, false);
  finish(kFinishFailed);
}

// The new base is complete. Its files reach the disk first, then the
// journal records the run as committed: from that record on the
// installation stands, and the register, the initialisation file and the
// backups follow (carryOut). A run that cannot be recorded is rolled back
// here, so that one message tells what the workstation holds.
void Installer::complete(int result) {
  // The installer's own steps fill the rest of the bar.
  sink_->setProgressBand(kSplitBarShare, 100);
  const WorkstationFiles files = workstationFiles();
  InstallJournal committed = journal_;
  committed.state = InstallJournal::State::kCommitted;
  committed.deleteBackups = result == 555;
  if (!syncBase(journal_.target) || !writeJournal(files.journal, committed)) {
    (void)rollBack();
    beepTwice();
    outcome_ = Outcome::kFailed;
    failureText_ = text(kTextFailure);
    ui_.ask(failureText_, text(kTextCritical), Buttons::kOk, Icon::kStop, false);
    finish(kFinishFailed);
    return;
  }
  journal_ = committed;
  // What cannot be tidied now (the journal then stays) the tear-down and
  // the next start finish.
  journalActive_ = !carryOut(files, journal_);
  sink_->showLine(text(kTextInstalled), 0);
  (void)sink_->setProgress(100);
  sink_->flush();
  loop_.killTimer(kSearchTimer);
  elapsed_ = runSeconds();
  installPending_ = false;
  outcome_ = Outcome::kInstalled;
  setInfoLine(kLineSet, "");
  setInfoLine(kLineFree, formatText(kTextFreeSpace, megabytes(options_.freeSpace(folderOf(targetPath_)))));
  setInfoLine(kLineSpace, formatText(kTextElapsed, elapsed_ / 60, elapsed_ % 60));
  ui_.setCancelText(text(kTextExit));
  ui_.beep(1000, 500);
  setTreeEnabled(false);
  setNextEnabled(false);
}

void Installer::noteInLog(const std::string& line) {
  if (!logPath_.empty()) (void)addToRunLog(logPath_, line);
}

int Installer::runSeconds() const {
  int64_t ms = options_.monotonicMs() - runStartMs_;
  return ms <= 0 ? 0 : int(std::min<int64_t>(ms / 1000, INT32_MAX));
}

bool Installer::rollBack() {
  if (!journalActive_) return true;
  // A roll-back that cannot finish leaves the journal for the next start.
  bool done = carryOut(workstationFiles(), journal_);
  journalActive_ = false;
  return done;
}

// Whatever ends the dialog while a run is on the workstation: a committed
// run is completed, any other rolled back.
void Installer::settleRun() {
  if (!journalActive_) return;
  (void)carryOut(workstationFiles(), journal_);
  journalActive_ = false;
}

void Installer::failRun(const std::string& message, Outcome outcome) {
  (void)rollBack();
  fail(message, outcome);
}

void Installer::onCancel() {
  if (finished_ || cancelling_) return;
  if (!installPending_) {
    finish(kFinishDone);
    return;
  }
  // A working thread waits at its next sink call while the user decides.
  bool working = running_ || lockWait_;
  if (working) sink_->pause();
  Answer answer = ui_.ask(text(kTextCancelQuestion), text(kTextCancelCaption), Buttons::kYesNo, Icon::kQuestion, true);
  if (answer != Answer::kYes) {
    if (working) sink_->resume();
    return;
  }
  // A face whose question box runs the event loop may have delivered the
  // end of the run while the box was open: an installation that completed
  // meanwhile stays installed, and the answer only closes the dialog; a
  // stop that came meanwhile is under way already.
  if (finished_ || cancelling_) return;
  if (!installPending_) {
    finish(kFinishDone);
    return;
  }
  cancelConfirmed();
}

void Installer::onStopRequest() {
  if (finished_ || cancelling_) return;
  if (!installPending_) {
    finish(kFinishDone);
    return;
  }
  cancelConfirmed();
}

void Installer::cancelConfirmed() {
  ui_.closeHelp();
  outcome_ = Outcome::kCancelled;
  if (running_) {
    // The split stops at its next progress step; its end rolls back. Open
    // and later questions of the thread are answered "stop". The window
    // shows at once that the run is being undone; only waiting is left.
    cancelling_ = true;
    worker_->stop();
    sink_->shutdown();
    setStatus(kCancellingText);
    setNextEnabled(false);
    ui_.enableCancel(false);
    return;
  }
  if (lockWait_) {
    sink_->resume();
    lockWait_->stop();
    lockWait_.reset();
  }
  (void)rollBack();
  finish(kFinishFailed);
}

}  // namespace veltra::wizard
