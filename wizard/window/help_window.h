// HelpWindow: the installer's own help, a window with one page for each
// step of the dialog (help contexts 60 choosing the set and its blocks, 70
// preparing the installation, 100 installing, 110 done). The pages are
// built into the program, so no separate help viewer is needed.
// showContext() shows the page of a context (an unknown one shows the page
// of context 60); the window stays open beside the dialog until closed.
// It is the dialog's own window (it has the dialog as parent, stays above
// it and goes with it); Escape closes it.
#pragma once

#include <QTextBrowser>

namespace veltra::window {

class HelpWindow : public QTextBrowser {
  Q_OBJECT

 public:
  explicit HelpWindow(QWidget* parent = nullptr);

  void showContext(int context);
  int context() const { return context_; }

  // The page (HTML) of a context; empty for an unknown one.
  static QString page(int context);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int context_ = -1;
};

}  // namespace veltra::window
