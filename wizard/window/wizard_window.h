// WizardWindow: the installer's dialog on Qt Widgets, the window face of the
// installer core (wizard::WizardUi).
//
// The dialog is laid out in dialog units of its font (318 x 212 units; a
// unit is a quarter of the average character width across and an eighth of
// the font's height down) and keeps that fixed size: the tree of sets
// (1002), the buttons "&Далее >" (1004), "&Отмена" (2) and "&Справка"
// (57670), the three information lines in a group box (1015, 1016, 1017),
// the status line (1001) and the progress bar (1000). An information line
// is shown as a form row: the text up to its first tab is the row's label,
// the rest (tabs dropped) its value, so the values of the three lines start
// in one column. A title too long for its place is cut with "…" and shown
// whole as a tooltip. The window menu (Alt+Space, or a right click on the
// dialog) holds the About item; F1 asks for help as "&Справка" does.
//
// While the core has the tree disabled the tree stays scrollable but takes
// no choice (SetTree::setReadOnly).
//
// Every WizardUi call comes from the core on the GUI thread; texts arrive in
// cp1251 and are shown in UTF-8. The user's input goes to the core set with
// setCore(): a selection, a toggle (space or "-" on the selected item, a
// click on a block's image), Next, Cancel (also Escape and closing the
// window), Help. Questions are modal message boxes with the standard
// buttons. Beeps do not block the GUI thread: each tone rings when the tones
// and pauses before it have had their time.
//
// Answering for the user (setAnswerYes): every question is answered so that
// the installation goes on (Yes, OK; a medium prompt is answered OK a second
// later, so the core looks for the file again), the "Attention" dialog and
// the folder picker are cancelled, and OK-only boxes go to standard error.
// finish() hides the dialog and calls onFinish with the result.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "wizard/wizard_ui.h"

class QGroupBox;
class QMenu;
class QProgressBar;
class QPushButton;

namespace veltra::wizard {
class Installer;
}

namespace veltra::window {

class HelpWindow;
class LineLabel;
class SetTree;

// A cp1251 text of the core for display.
QString fromCp1251(const std::string& text);

class WizardWindow : public QDialog, public wizard::WizardUi {
  Q_OBJECT

 public:
  // The dialog's size in dialog units.
  static constexpr int kWidthUnits = 318;
  static constexpr int kHeightUnits = 212;

  explicit WizardWindow(QWidget* parent = nullptr);
  ~WizardWindow() override;

  void setCore(wizard::Installer* core) { core_ = core; }
  void setAnswerYes(bool yes) { answerYes_ = yes; }

  // Called with the result when the core closes the dialog.
  std::function<void(int)> onFinish;
  // Called (queued) once the search has filled the tree and selected an item.
  std::function<void()> onTreeFilled;
  // Called (queued) when the installation has completed (Cancel reads "Exit").
  std::function<void()> onInstalled;

  // Brings the window to the front (a second start of the program).
  void bringToFront();
  // The rectangle of dialog units in pixels.
  QRect dialogRect(int x, int y, int width, int height) const;

  // The controls, for the program's unattended mode and the tests.
  SetTree* tree() const { return tree_; }
  QPushButton* nextButton() const { return next_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* helpButton() const { return help_; }
  QProgressBar* progressBar() const { return progress_; }
  HelpWindow* helpWindow() const { return helpWindow_; }
  QMenu* windowMenu() const { return windowMenu_; }
  QString status() const;
  QString infoLine(int control) const;
  // The label widgets of an information line (its caption and its value).
  LineLabel* infoCaption(int control) const;
  LineLabel* infoValue(int control) const;
  LineLabel* statusLabel() const { return status_; }
  int tones() const { return tones_; }  // tones rung (pauses not counted)
  int helpContext() const { return helpContext_; }
  std::optional<int> result() const { return result_; }

  // wizard::WizardUi
  void setStatus(const std::string& text) override;
  void setInfoLine(int control, const std::string& text) override;
  void setProgressRange(int low, int high) override;
  void setProgress(int position) override;
  void showProgress(bool shown) override;
  void clearTree() override;
  void addTreeItem(int data, int parentData, const std::string& text, wizard::TreeImage image) override;
  void removeTreeItem(int data) override;
  void setTreeItem(int data, const std::string& text, wizard::TreeImage image) override;
  void selectTreeItem(int data) override;
  void enableTree(bool enabled) override;
  void enableNext(bool enabled) override;
  void setNextDefault() override;
  void setCancelText(const std::string& text) override;
  void enableCancel(bool enabled) override;
  wizard::Answer ask(const std::string& text, const std::string& caption, wizard::Buttons buttons,
                     wizard::Icon icon, bool defaultNo) override;
  bool attention(const std::string& text) override;
  std::optional<std::string> chooseFolder(const std::string& title) override;
  void beep(int hz, int ms) override;
  void setHelpContext(int context) override;
  void showHelp(const std::string& file, int context) override;
  void closeHelp() override;
  void finish(int result) override;

 public Q_SLOTS:
  void showAbout();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void layOut();

  wizard::Installer* core_ = nullptr;
  bool answerYes_ = false;
  SetTree* tree_;
  QPushButton* next_;
  QPushButton* cancel_;
  QPushButton* help_;
  QGroupBox* group_;
  struct InfoLine {
    LineLabel* caption = nullptr;
    LineLabel* value = nullptr;
    QString text;
  };
  std::map<int, InfoLine> lines_;  // by control id
  LineLabel* status_;
  QProgressBar* progress_;
  HelpWindow* helpWindow_;
  QMenu* windowMenu_;
  int helpContext_ = 0;
  std::optional<int> result_;
  bool treeFilledReported_ = false;
  // Beeps: the time (ms of clock_) when the tones and pauses queued so far end.
  QElapsedTimer clock_;
  qint64 soundEnd_ = 0;
  int tones_ = 0;
};

}  // namespace veltra::window
