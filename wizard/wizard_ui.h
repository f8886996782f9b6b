// The face of the installer: what the core asks a window or a terminal to
// show, and the questions it asks the user.
//
// Every call comes from the UI thread (the thread that runs the event loop)
// and every text is cp1251; a face converts texts for display. The core
// keeps the dialog's state itself (tree items, images, lines, buttons), so a
// face only mirrors what it is told. Questions are modal: the call returns
// the user's answer. Input goes the other way, from the face to the core's
// handlers (Installer::onSelectionChanged, onToggle, onNext, onCancel,
// onHelp), also on the UI thread. What the core sets itself (a selection
// made with selectTreeItem, an item's text or image) is not reported back:
// a face calls onSelectionChanged only for the user's own selections.
//
// Tree item data: set number x 1000 for a set's root, set number x 1000 +
// block number + 1 for a block.
#pragma once

#include <optional>
#include <string>

namespace veltra::wizard {

enum class TreeImage : int { kSet = 0, kSetAll = 1, kBlockOff = 2, kBlockOn = 3, kSetSome = 4 };
enum class Buttons { kOk, kOkCancel, kYesNo };
enum class Icon { kNone, kInformation, kQuestion, kStop };
enum class Answer { kOk, kCancel, kYes, kNo };

// The dialog's controls named by the core.
enum Control : int {
  kStatusLine = 1001,
  kLineSet = 1015,    // the set to install
  kLineSpace = 1016,  // space needed (or, at the end, the time taken)
  kLineFree = 1017,   // free space
};

// Results with which the dialog closes.
constexpr int kFinishDone = 0;       // closed normally
constexpr int kFinishFailed = -1;    // cancelled or failed
constexpr int kFinishRestart = 5;    // the build stamp was recorded: start again

class WizardUi {
 public:
  virtual ~WizardUi() = default;

  virtual void setStatus(const std::string& text) = 0;                 // control 1001
  virtual void setInfoLine(int control, const std::string& text) = 0;  // 1015, 1016, 1017
  virtual void setProgressRange(int low, int high) = 0;                // 0..100 or 0..178000
  virtual void setProgress(int position) = 0;
  virtual void showProgress(bool shown) = 0;

  virtual void clearTree() = 0;
  // parentData is -1 for a root; children follow their root.
  virtual void addTreeItem(int data, int parentData, const std::string& text, TreeImage image) = 0;
  virtual void removeTreeItem(int data) = 0;  // a root goes with its children
  virtual void setTreeItem(int data, const std::string& text, TreeImage image) = 0;
  virtual void selectTreeItem(int data) = 0;  // -1: no selection
  virtual void enableTree(bool enabled) = 0;

  virtual void enableNext(bool enabled) = 0;
  virtual void setNextDefault() = 0;
  virtual void setCancelText(const std::string& text) = 0;  // text 155 after success
  // Cancel is disabled while a cancelled run is being rolled back.
  virtual void enableCancel(bool enabled) = 0;

  // A modal message box; defaultNo makes No (or Cancel) the default button.
  virtual Answer ask(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                     bool defaultNo) = 0;
  // The "Attention" dialog ("Внимание !", buttons "&Обзор" and "&Отмена"):
  // true when the user chose Browse.
  virtual bool attention(const std::string& text) = 0;
  // A folder picker rooted at the list of drives, folders only; none when
  // the user cancelled.
  virtual std::optional<std::string> chooseFolder(const std::string& title) = 0;

  // A tone of `hz` for `ms` milliseconds, returning when it has sounded;
  // hz 0 is a pause of that length.
  virtual void beep(int hz, int ms) = 0;

  // The help context of the dialog's current step (60, 70, 100, 110).
  virtual void setHelpContext(int context) = 0;
  // Opens the help file at a context; closeHelp closes it again.
  virtual void showHelp(const std::string& file, int context) = 0;
  virtual void closeHelp() = 0;

  // The dialog closes with this result; the face ends its loop.
  virtual void finish(int result) = 0;
};

}  // namespace veltra::wizard
