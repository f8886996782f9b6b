// Installer: the logic of the wizard dialog, behind a face (WizardUi) and an
// event loop. Everything here runs on the UI thread; worker threads reach it
// only through EventLoop::post.
//
// start() makes the checks of a program start: the build stamp against the
// module version registry, then "..\veltra.ini" (the distribution folder)
// and "..\bases.org" (the PRIMARY record, which must exist, and the
// installed-set record, whose absence makes a fresh installation); both are
// found beside the program's folder, without changing the current folder.
// One installer works on a workstation at a time (an exclusive lock on
// "..\setup.lck"); a start removes the temporary files of killed
// processes, and one that finds the journal of a run that ended without
// finishing (install_journal.h) finishes or rolls back that run first,
// checks the files, and only then says so on the status line. The
// workstation's paths are made absolute against the current folder. One second later (timer 1105) the
// distribution is searched and the tree filled with its sets and their
// blocks; with an installed set only the matching set stays. The user then
// chooses blocks (toggles with their refusals, combination titles, space
// lines), asks for help, or cancels.
//
// Next runs the installation: the free-space question, the target's name,
// for an update the lock of the installed base (lock file, "**LOCKED**" in
// [Environment] Data, the wait for the workstations on its own thread),
// then the split on the installation thread (install_worker.h), and at its
// end the completion or the roll-back (install_steps.h): the new base is
// synced before the journal records the commit, and an error on the way
// is settled in the same run (rolled back before that record, completed
// after it). Cancel while a thread works pauses it at its next sink call
// and asks; Yes stops the split at its next progress step and rolls back
// once the thread has ended. No thread is ever killed.
//
// The core keeps the dialog's state (tree items with their texts and
// images, selection, status text, information lines, buttons, help
// context), so a face mirrors it and tests read it here. Programmatic
// selections (selectTreeItem) are handled here at once; a face reports only
// the user's own selections through onSelectionChanged. Once finish() has
// been called, later input is ignored. The destructor is the dialog's
// tear-down: a working thread is stopped and joined, a run still on the
// workstation is rolled back (or, once committed, completed), and every base
// the core opened is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/base_register.h"
#include "wizard/data_lock.h"
#include "wizard/distribution_search.h"
#include "wizard/event_loop.h"
#include "wizard/install_journal.h"
#include "wizard/install_steps.h"
#include "wizard/install_worker.h"
#include "wizard/set_table.h"
#include "wizard/wizard_sink.h"
#include "wizard/wizard_ui.h"

namespace veltra::wizard {

struct InstallerOptions {
  // The program's own path (system form or this host's); the files of the
  // workstation are found relative to its folder.
  std::string programPath;
  // The whole command line after the program name; empty when none.
  std::string commandLine;
  // An update's blocks are the face's to choose: the set that matches the
  // installed one is offered with the recorded blocks chosen and waits for
  // Next, instead of going on with the recorded blocks alone.
  bool chooseOnUpdate = false;
  // The wait for the workstations: the poll period and how long in all.
  int lockPollMs = 2000;
  int lockWaitSeconds = 180;
  // Where the split writes its own texts; null: standard output.
  FILE* splitOutput = nullptr;
  // Free bytes on the file system of a folder (system path), -1 unknown;
  // default platform::freeDiskSpace.
  std::function<int64_t(const std::string&)> freeSpace = {};
  // A monotonic clock in milliseconds, from which the time an installation
  // took is measured; default std::chrono::steady_clock.
  std::function<int64_t()> monotonicMs = {};
};

// How the dialog ended, for a face that reports it (vinstall's exit status).
enum class Outcome {
  kNone,              // not ended, or closed before an installation began
  kInstalled,
  kCancelled,         // the user stopped the installation
  kBadFolder,         // the program path names no folder
  kBadModule,         // the build stamp was refused
  kRestart,           // the build stamp was recorded: start again
  kNoIni,             // text 144
  kRegisterDamaged,
  kBusy,              // another installer works on this workstation
  kRecoveryFailed,    // the journal of an unfinished run is damaged or cannot be carried out
  kNoDistribution,    // text 127, the "Attention" dialog cancelled
  kNothingToUpdate,   // text 126, the "Attention" dialog cancelled
  kNoSpace,           // text 153
  kLockNotReleased,   // text 158
  kFailed,            // text 118
};

class Installer final : private SinkDisplay {
 public:
  static constexpr int kSearchTimer = 1105;    // the first search, then the 10-second clock
  static constexpr int kRefusalTimer = 1106;   // the 3-second pause of a refused toggle
  static constexpr int kStartDelayMs = 1000;
  static constexpr int kRefusalMs = 3000;
  static constexpr int kHelpStart = 60;
  static constexpr int kHelpNext = 70;
  static constexpr int kHelpRunning = 100;
  static constexpr int kHelpDone = 110;
  static constexpr int kRunTimerMs = 10000;  // timer 1105 while the installation runs

  Installer(EventLoop& loop, WizardUi& ui, InstallerOptions options);
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // The start-up checks and the dialog's first state; on failure the dialog
  // finishes (the face sees finish()).
  void start();

  // Input from the face.
  void onSelectionChanged(int data);
  void onToggle(int data, bool fromKeyboard);
  // Next: the installation run (also re-entered when the workstations let
  // the installed base go).
  void onNext();
  void onCancel();
  // A stop from outside the dialog (a signal to the process): Cancel
  // answered Yes, without the question.
  void onStopRequest();
  void onHelp();

  // The dialog's state.
  struct TreeItem {
    int data = 0;
    int parent = -1;
    std::string text;
    TreeImage image = TreeImage::kSet;
  };
  // Items in insertion order (roots before their children).
  std::vector<TreeItem> treeItems() const;
  const TreeItem* treeItem(int data) const;
  int selectedItem() const { return selected_; }
  int currentSet() const { return current_; }
  const std::string& status() const { return status_; }
  std::string infoLine(int control) const;
  bool nextEnabled() const { return nextEnabled_; }
  bool treeEnabled() const { return treeEnabled_; }
  int helpContext() const { return helpContext_; }
  std::optional<int> finished() const { return finished_; }
  bool refusing() const { return refusing_; }
  bool nextPressed() const { return nextPressed_; }
  // The run.
  bool waitingForWorkstations() const { return lockWait_ != nullptr; }
  bool installing() const { return running_; }
  bool installPending() const { return installPending_; }
  // Seconds since the installation thread started, by the monotonic clock
  // (frozen when the run completes); 0 while idle.
  int elapsedSeconds() const { return elapsed_; }
  const std::string& targetPath() const { return targetPath_; }  // without extension
  const std::string& descriptionLine() const { return line_; }
  Outcome outcome() const { return outcome_; }
  // The text (cp1251) of the failure the dialog closed with; empty if none.
  const std::string& failureText() const { return failureText_; }
  // The status line with which a start reported an unfinished run it
  // completed or rolled back; empty when there was none.
  const std::string& recoveryNote() const { return recoveryNote_; }
  WorkstationFiles workstationFiles() const;

  SetTable& sets() { return sets_; }
  WizardSink& sink() { return *sink_; }
  const std::optional<InstalledSetRecord>& installedSet() const { return installed_; }
  const InstalledBaseRecord& primaryRecord() const { return primary_; }
  // The base name of the set the installed base came from ([Setup]
  // InstalledFrom); empty when not recorded. An update offers it first.
  const std::string& installedFrom() const { return installedFrom_; }
  const std::string& distributionFolder() const { return plan_.distribution(); }
  // The folder the sets on show were found in (empty before a search found any).
  const std::string& setsFolder() const { return setsFolder_; }
  // The path (without extension) of the current set's base.
  const std::string& sourceBaseName() const { return sourceBaseName_; }

  // Paths of the workstation, beside the program's folder.
  const std::string& programFolder() const { return programFolder_; }
  std::string workstationPath(const std::string& name) const;  // "<parent>\name"

 private:
  // SinkDisplay.
  void showStatus(const std::string& text) override;
  void showProgressPosition(int position) override;
  void showFreeSpace(int mib) override;
  WizardUi& ui() override { return ui_; }

  // Posts a call that runs only while this installer lives.
  void post(std::function<void()> call);
  bool checkVersion();
  bool readWorkstation(std::string* failure);
  bool recoverUnfinishedRun(std::string* failure);
  bool journalBelongsHere(const InstallJournal& journal) const;
  void fail(const std::string& text, Outcome outcome);
  void finish(int result);
  void beepTwice();
  void onSearchTimer();
  void search();
  void addSetItems(int number);
  void removeSetItems(int number);
  void noSetFound(int setsRead);
  void selectItem(int data);
  void handleSelection(int data);
  void openInstalledBase();
  void refreshSpaceLine(SetEntry& set, int installedMb);
  void endRefusal();

  // The run (installer_run.cpp).
  bool askAboutSpace(SetEntry& set);
  bool prepare(SetEntry& set);
  void startLockWait();
  void onLockWaitDone(bool freed);
  void startInstallation(SetEntry& set);
  void onInstallDone(int result);
  void complete(int result);
  bool rollBack();
  void settleRun();
  int runSeconds() const;
  void failRun(const std::string& text, Outcome outcome);
  void cancelConfirmed();
  void noteInLog(const std::string& line);
  std::string targetFolder() const;

  void setStatus(const std::string& text);
  void setInfoLine(int control, const std::string& text);
  void setItem(int data, const std::string& text, TreeImage image);
  void setItemImage(int data, TreeImage image);
  void setNextEnabled(bool enabled);
  void setTreeEnabled(bool enabled);
  void setHelp(int context);

  EventLoop& loop_;
  WizardUi& ui_;
  InstallerOptions options_;
  std::shared_ptr<int> token_;  // posted calls and timers hold a weak copy
  InstallerLock installerLock_;
  std::unique_ptr<WizardSink> sink_;
  std::string programFolder_;
  std::string upperFolder_;  // the program folder's parent

  // Start-up.
  InstalledBaseRecord primary_;
  std::optional<InstalledSetRecord> installed_;
  std::string installedFrom_;
  SearchPlan plan_;
  std::string setsFolder_;

  // Sets and the tree.
  SetTable sets_;
  std::map<int, TreeItem> items_;
  std::vector<int> itemOrder_;
  int selected_ = -1;
  int current_ = -1;  // the current set's number
  bool firstSelection_ = true;
  std::unique_ptr<storage::Database> installedBase_;
  bool installedBaseFound_ = false;  // its three files were there at the first selection
  int installedMb_ = 0;
  std::string sourceBaseName_;

  // The refused toggle being shown.
  struct Refusal {
    int data = -1;
    bool fromKeyboard = false;
    std::string rootText;
    TreeImage rootImage = TreeImage::kSet;
    std::string setLine;
    std::string spaceLine;
    bool nextEnabled = false;
  };
  bool refusing_ = false;
  Refusal refusal_;

  // Dialog state.
  std::string status_;
  std::map<int, std::string> lines_;
  bool nextEnabled_ = false;
  bool treeEnabled_ = true;
  int helpContext_ = kHelpStart;
  int elapsed_ = 0;             // seconds of a running installation, 0 when idle
  int64_t runStartMs_ = 0;      // monotonic clock at the run's start
  bool installPending_ = true;  // cleared after a successful installation
  bool nextPressed_ = false;
  std::optional<int> finished_;
  Outcome outcome_ = Outcome::kNone;
  std::string failureText_;
  std::string recoveryNote_;

  // The installation run.
  bool spaceAsked_ = false;
  bool firstPress_ = true;
  bool prepared_ = false;     // the target is chosen and, for an update, the data locked
  bool update_ = false;
  std::string targetPath_;    // system form, without extension
  std::string line_;          // the description line
  InstallJournal journal_;
  bool journalActive_ = false;  // written, and the run neither completed nor rolled back
  std::unique_ptr<LockWait> lockWait_;
  std::unique_ptr<InstallWorker> worker_;
  bool running_ = false;
  bool cancelling_ = false;
  std::string logPath_;  // the installation log of this run; empty: none
};

}  // namespace veltra::wizard
