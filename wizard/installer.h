// Installer: the logic of the wizard dialog, behind a face (WizardUi) and an
// event loop. Everything here runs on the UI thread; worker threads reach it
// only through EventLoop::post.
//
// start() makes the checks of a program start: the build stamp against the
// module version registry, then "..\veltra.ini" (the distribution folder)
// and "..\bases.org" (the PRIMARY record, which must exist, and the
// installed-set record, whose absence makes a fresh installation); both are
// found beside the program's folder, without changing the current folder.
// One second later (timer 1105) the distribution is searched and the tree
// filled with its sets and their blocks; with an installed set only the
// matching set stays. The user then chooses blocks (toggles with their
// refusals, combination titles, space lines), asks for help, or cancels.
//
// The core keeps the dialog's state (tree items with their texts and
// images, selection, status text, information lines, buttons, help
// context), so a face mirrors it and tests read it here. Programmatic
// selections (selectTreeItem) are handled here at once; a face reports only
// the user's own selections through onSelectionChanged. Once finish() has
// been called, later input is ignored. The destructor is the dialog's
// tear-down: every base the core opened is closed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/base_register.h"
#include "wizard/distribution_search.h"
#include "wizard/event_loop.h"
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
};

class Installer final : private SinkDisplay {
 public:
  static constexpr int kSearchTimer = 1105;    // the first search, then the 10-second clock
  static constexpr int kRefusalTimer = 1106;   // the 3-second pause of a refused toggle
  static constexpr int kStartDelayMs = 1000;
  static constexpr int kRefusalMs = 3000;
  static constexpr int kHelpStart = 60;
  static constexpr int kHelpNext = 70;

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
  // Next: the installation run starts here (not in this build yet: Next
  // only moves the help context on).
  void onNext();
  void onCancel();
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

  SetTable& sets() { return sets_; }
  WizardSink& sink() { return *sink_; }
  const std::optional<InstalledSetRecord>& installedSet() const { return installed_; }
  const InstalledBaseRecord& primaryRecord() const { return primary_; }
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
  void fail(const std::string& text);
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
  std::unique_ptr<WizardSink> sink_;
  std::string programFolder_;
  std::string upperFolder_;  // the program folder's parent

  // Start-up.
  InstalledBaseRecord primary_;
  std::optional<InstalledSetRecord> installed_;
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
  bool installPending_ = true;  // cleared after a successful installation
  bool nextPressed_ = false;
  std::optional<int> finished_;
};

}  // namespace veltra::wizard
