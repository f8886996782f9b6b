/*
 * Builds the whole modal box in its constructor and leaves the rest to QDialog. The buttons are
 * wired straight to accept() and reject(), so the caller learns the choice from the dialog's
 * result.
 */
#include "wizard/window/attention_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "support/log/code_page.h"
#include "wizard/wizard_texts.h"

namespace veltra::window {
namespace {

// The wizard's texts are held in code page 1251, while fromStdString() expects UTF-8, so the bytes
// are converted first.
QString fromCp1251(const char* text) { return QString::fromStdString(support::toUtf8(support::kCp1251, text)); }

}  // namespace

AttentionDialog::AttentionDialog(const QString& text, QWidget* parent) : QDialog(parent), text_(text) {
  setWindowTitle(fromCp1251(wizard::kAttentionCaption));
  setModal(true);

  auto* icon = new QLabel(this);
  int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
  icon->setAlignment(Qt::AlignTop);
  auto* message = new QLabel(text, this);
  // Keeps QLabel from guessing at rich text: a "<" in the message is shown as written.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setMinimumWidth(320);

  browse_ = new QPushButton(fromCp1251(wizard::kBrowseButton), this);
  cancel_ = new QPushButton(fromCp1251(wizard::kCancelButton), this);
  browse_->setDefault(true);
  connect(browse_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  // The stretch factor gives spare width to the message, not to the icon.
  top->addWidget(message, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(browse_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  setTabOrder(browse_, cancel_);
}

}  // namespace veltra::window
