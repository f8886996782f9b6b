// vinstall's face of the installer: the dialog's texts on a terminal.
//
// Texts come from the core in cp1251 and are shown in UTF-8. Before the run
// status lines are printed as lines; once the core shows its progress bar
// the run is drawn as the console screen does when standard output is a
// terminal, and as plain lines (status texts, percentages) otherwise.
// Message boxes with only OK go to standard error (after the screen, when
// one is up). Questions: with "--yes" every Yes/No question is answered Yes
// (go on) and a prompt for a medium is answered OK once a second, so the
// core looks for the file again until it appears; without it a Yes/No
// question waits for y or n (on the screen a key, else a line) and a medium
// prompt for Enter (OK) or c (Cancel); once the input has ended every
// question is answered so that nothing goes on (No, Cancel, and Yes to
// whether to stop the installation), so a run can never ask forever. The
// "Attention" dialog is answered Cancel: an unattended run never browses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/console/console_sink.h"
#include "wizard/event_loop.h"
#include "wizard/wizard_ui.h"

namespace veltra::tools {

class TerminalUi : public wizard::WizardUi {
 public:
  TerminalUi(wizard::QueueLoop& loop, bool yes) : loop_(loop), yes_(yes) {}
  ~TerminalUi() override;

  // Called (posted to the loop) when the core shows "Exit" on Cancel: the
  // installation is complete.
  std::function<void()> onInstalled;

  // Leaves the console screen, then prints what waited for it.
  void close();

  // The texts of the OK-only boxes shown so far (cp1251).
  const std::vector<std::string>& boxTexts() const { return boxTexts_; }

  void setStatus(const std::string& text) override;
  void setInfoLine(int control, const std::string& text) override;
  void setProgressRange(int low, int high) override;
  void setProgress(int position) override;
  void showProgress(bool shown) override;
  void clearTree() override {}
  void addTreeItem(int, int, const std::string&, wizard::TreeImage) override {}
  void removeTreeItem(int) override {}
  void setTreeItem(int, const std::string&, wizard::TreeImage) override {}
  void selectTreeItem(int) override {}
  void enableTree(bool) override {}
  void enableNext(bool) override {}
  void enableCancel(bool) override {}
  void setNextDefault() override {}
  void setCancelText(const std::string& text) override;
  wizard::Answer ask(const std::string& text, const std::string& caption, wizard::Buttons buttons,
                     wizard::Icon icon, bool defaultNo) override;
  bool attention(const std::string& text) override;
  std::optional<std::string> chooseFolder(const std::string&) override { return std::nullopt; }
  void beep(int, int) override {}
  void setHelpContext(int) override {}
  void showHelp(const std::string&, int) override {}
  void closeHelp() override {}
  void finish(int result) override { loop_.quit(result); }

 private:
  void printLine(const std::string& cp1251Text);
  void printError(const std::string& cp1251Text);
  std::string readLine();

  wizard::QueueLoop& loop_;
  bool yes_;
  std::unique_ptr<support::ConsoleSink> screen_;  // while the run is drawn
  bool screenMode_ = false;
  std::string lastStatus_;
  std::string lastPrompt_;
  std::vector<std::string> held_;  // error lines waiting for the screen to close
  std::vector<std::string> boxTexts_;
  int low_ = 0, high_ = 100;
  int shownPercent_ = -1;  // plain lines: the last tenth printed
  bool inputEnded_ = false;
};

}  // namespace veltra::tools
