// AttentionDialog: the "Внимание !" box of a search that found no set: the
// message (text 126 or 127), a warning icon and the buttons "&Обзор"
// (Browse, the default) and "&Отмена" (Cancel; also Escape). exec() returns
// QDialog::Accepted for Browse.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;

namespace veltra::window {

class AttentionDialog : public QDialog {
  Q_OBJECT

 public:
  AttentionDialog(const QString& text, QWidget* parent);

  QPushButton* browseButton() const { return browse_; }
  QPushButton* cancelButton() const { return cancel_; }
  QString text() const { return text_; }

 private:
  QString text_;
  QPushButton* browse_;
  QPushButton* cancel_;
};

}  // namespace veltra::window
