// The dialog's controls sit at fixed places in dialog units, the layout the
// installer has always had; the units follow the font,
// so the dialog keeps its proportions at any font size. Only the three
// information lines are laid out by a form inside their group box.
#include "wizard/window/wizard_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "support/log/code_page.h"
#include "wizard/installer.h"
#include "wizard/window/attention_dialog.h"
#include "wizard/window/help_window.h"
#include "wizard/window/line_label.h"
#include "wizard/window/set_tree.h"
#include "wizard/window/state_images.h"
#include "wizard/wizard_texts.h"

namespace veltra::window {

using wizard::Answer;
using wizard::Buttons;
using wizard::Icon;

// QString::fromStdString() expects UTF-8, so the cp1251 bytes are converted to that first.
QString fromCp1251(const std::string& text) {
  return QString::fromStdString(support::toUtf8(support::kCp1251, text));
}

namespace {

constexpr int kMediumRetryMs = 1000;

}  // namespace

WizardWindow::WizardWindow(QWidget* parent) : QDialog(parent) {
  // beep() reads this clock, and elapsed() has no defined value on a timer that was not started.
  clock_.start();
  setWindowTitle(fromCp1251(wizard::kDialogCaption));
  setWindowIcon(QIcon(stateImage(wizard::TreeImage::kSetAll)));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);

  tree_ = new SetTree(this);
  next_ = new QPushButton(fromCp1251(wizard::kNextButton), this);
  cancel_ = new QPushButton(fromCp1251(wizard::kCancelButton), this);
  help_ = new QPushButton(fromCp1251(wizard::kHelpButton), this);
  group_ = new QGroupBox(this);
  auto* form = new QFormLayout(group_);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  // The three entries of lines_ are made only here. The other methods look a control up with
  // find(), so an unknown number is ignored instead of adding a row without labels.
  for (int control : {wizard::kLineSet, wizard::kLineSpace, wizard::kLineFree}) {
    InfoLine& line = lines_[control];
    line.caption = new LineLabel(group_);
    line.value = new LineLabel(group_);
    // The caption keeps its width; the value takes what is left and cuts.
    line.caption->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    line.value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line.caption->setObjectName(QStringLiteral("line%1caption").arg(control));
    line.value->setObjectName(QStringLiteral("line%1").arg(control));
    form->addRow(line.caption, line.value);
  }
  status_ = new LineLabel(this, QString::fromUtf8("Строка состояния"));
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  helpWindow_ = new HelpWindow(this);
  helpWindow_->hide();

  tree_->setObjectName("tree1002");
  next_->setObjectName("next1004");
  cancel_->setObjectName("cancel2");
  help_->setObjectName("help57670");
  status_->setObjectName("status1001");
  progress_->setObjectName("progress1000");
  tree_->setAccessibleName(QString::fromUtf8("Комплекты и информационные блоки"));
  group_->setAccessibleName(QString::fromUtf8("Сведения об установке"));
  progress_->setAccessibleName(QString::fromUtf8("Ход установки"));

  setTabOrder(tree_, next_);
  setTabOrder(next_, cancel_);
  setTabOrder(cancel_, help_);
  // layOut() reads the group's form and sets the geometry of each control, so it has to come after
  // all of them are created.
  layOut();

  // The handlers test core_ because the controls can send signals before setCore() has been
  // called.
  connect(tree_, &SetTree::userSelected, this, [this](int data) {
    if (core_) core_->onSelectionChanged(data);
  });
  connect(tree_, &SetTree::toggleRequested, this, [this](int data, bool fromKeyboard) {
    if (core_) core_->onToggle(data, fromKeyboard);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (core_) core_->onNext();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (core_) core_->onCancel();
  });
  connect(help_, &QPushButton::clicked, this, [this] {
    if (core_) core_->onHelp();
  });

  // The window menu with the About item (text 101).
  windowMenu_ = new QMenu(this);
  QAction* about = windowMenu_->addAction(fromCp1251(wizard::text(wizard::kTextTitle)));
  connect(about, &QAction::triggered, this, &WizardWindow::showAbout);
  auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  connect(menuKey, &QShortcut::activated, this,
          [this] { windowMenu_->popup(mapToGlobal(QPoint(0, 0))); });
  auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(helpKey, &QShortcut::activated, this, [this] {
    if (core_) core_->onHelp();
  });
}

WizardWindow::~WizardWindow() = default;

// Rounds the two edges and takes their difference, rather than rounding the width or height by
// itself, so rectangles that share an edge in units share it in pixels too. With an average
// character width of 7, a button at x 254 and 57 wide runs from pixel 445 to 544 and is 99 wide;
// rounding 57 alone would give 100.
QRect WizardWindow::dialogRect(int x, int y, int width, int height) const {
  const int baseX = averageCharWidth(font());
  const int baseY = QFontMetrics(font()).height();
  auto across = [baseX](int units) { return (units * baseX + 2) / 4; };
  auto down = [baseY](int units) { return (units * baseY + 4) / 8; };
  return QRect(across(x), down(y), across(x + width) - across(x), down(y + height) - down(y));
}

void WizardWindow::layOut() {
  setFixedSize(dialogRect(0, 0, kWidthUnits, kHeightUnits).size());
  tree_->setGeometry(dialogRect(7, 7, 240, 121));
  next_->setGeometry(dialogRect(254, 7, 57, 14));
  cancel_->setGeometry(dialogRect(254, 25, 57, 14));
  help_->setGeometry(dialogRect(254, 43, 57, 14));
  QRect group = dialogRect(7, 131, 304, 42);
  group_->setGeometry(group);
  // The lines start 7 units inside the box and 8 below its top, 11 apart.
  QRect inner = dialogRect(14, 139, 290, 31);
  auto* form = static_cast<QFormLayout*>(group_->layout());
  // Both rectangles are in the dialog's coordinates, while the margins count from the edges of the
  // group box, hence the differences.
  form->setContentsMargins(inner.left() - group.left(), inner.top() - group.top(), group.right() - inner.right(),
                           std::max(0, group.bottom() - inner.bottom()));
  form->setHorizontalSpacing(dialogRect(0, 0, 4, 0).width());
  const int lineHeight = dialogRect(0, 0, 0, 9).height();
  // Three lines leave two gaps. In units that is (31 - 3 * 9) / 2 = 2, which with the line height
  // of 9 gives the step of 11; rounding at small fonts must not make the gap negative.
  form->setVerticalSpacing(std::max(0, (inner.height() - 3 * lineHeight) / 2));
  for (auto& [control, line] : lines_) {
    line.caption->setFixedHeight(lineHeight);
    line.value->setFixedHeight(lineHeight);
  }
  status_->setGeometry(dialogRect(7, 178, 304, 9));
  progress_->setGeometry(dialogRect(7, 191, 304, 12));
}

// Window managers that guard against focus stealing often ignore a bare raise() or
// activateWindow(). Minimising and restoring makes the window appear anew, and also brings back
// one that the user had minimised.
void WizardWindow::bringToFront() {
  showMinimized();
  showNormal();
  raise();
  activateWindow();
}

QString WizardWindow::status() const { return status_->text(); }

// Gives the text as the core sent it, tabs included, not the two parts shown in the row; an
// unknown control gives an empty string.
QString WizardWindow::infoLine(int control) const {
  auto it = lines_.find(control);
  return it == lines_.end() ? QString() : it->second.text;
}

LineLabel* WizardWindow::infoCaption(int control) const {
  auto it = lines_.find(control);
  return it == lines_.end() ? nullptr : it->second.caption;
}

LineLabel* WizardWindow::infoValue(int control) const {
  auto it = lines_.find(control);
  return it == lines_.end() ? nullptr : it->second.value;
}

void WizardWindow::showAbout() {
  QMessageBox box(QMessageBox::Information, fromCp1251(wizard::text(wizard::kTextTitle)),
                  fromCp1251(wizard::kAboutText), QMessageBox::Ok, this);
  box.exec();
}

// ---------------------------------------------------------------------------
// Input that ends the dialog goes to the core as Cancel.

void WizardWindow::reject() {
  // QDialog calls reject() for Escape. Until finish() has stored a result the key is only a
  // request to the core, and the dialog stays open.
  if (result_) {
    QDialog::reject();
    return;
  }
  if (core_) core_->onCancel();
}

void WizardWindow::closeEvent(QCloseEvent* event) {
  // Without a core there is nobody to ask, and with a result the core has already decided, so in
  // both cases the window may close.
  if (result_ || !core_) {
    event->accept();
    return;
  }
  // Refusing the event keeps the window open while the core decides; if it agrees to end, it
  // closes the dialog through finish().
  event->ignore();
  core_->onCancel();
}

void WizardWindow::contextMenuEvent(QContextMenuEvent* event) { windowMenu_->popup(event->globalPos()); }

// ---------------------------------------------------------------------------
// wizard::WizardUi

void WizardWindow::setStatus(const std::string& text) { status_->setText(fromCp1251(text)); }

void WizardWindow::setInfoLine(int control, const std::string& text) {
  auto it = lines_.find(control);
  if (it == lines_.end()) return;
  InfoLine& line = it->second;
  // The whole text is kept for infoLine(), since the labels get only the trimmed parts.
  line.text = fromCp1251(text);
  // "Caption:\t\tvalue": the caption up to the first tab, the value after
  // the tabs; a line without a tab is all caption.
  qsizetype tab = line.text.indexOf('\t');
  QString caption = tab < 0 ? line.text : line.text.left(tab);
  QString value;
  if (tab >= 0) {
    // For "Space:\t\t12" the first tab is at 6, the loop stops at 8, and the value is "12". A text
    // that ends in tabs gives an empty value.
    qsizetype start = tab;
    while (start < line.text.size() && line.text[start] == '\t') ++start;
    value = line.text.mid(start);
  }
  line.caption->setText(caption.trimmed());
  line.value->setText(value.trimmed());
}

// An empty or reversed range is widened to one step, 5..5 becoming 5..6, because QProgressBar
// takes 0..0 to mean a busy indicator without a position.
void WizardWindow::setProgressRange(int low, int high) { progress_->setRange(low, high > low ? high : low + 1); }

void WizardWindow::setProgress(int position) { progress_->setValue(position); }

void WizardWindow::showProgress(bool shown) { progress_->setVisible(shown); }

void WizardWindow::clearTree() { tree_->clearItems(); }

void WizardWindow::addTreeItem(int data, int parentData, const std::string& text, wizard::TreeImage image) {
  tree_->addItem(data, parentData, fromCp1251(text), image);
}

void WizardWindow::removeTreeItem(int data) { tree_->removeItem(data); }

void WizardWindow::setTreeItem(int data, const std::string& text, wizard::TreeImage image) {
  tree_->setItem(data, fromCp1251(text), image);
}

void WizardWindow::selectTreeItem(int data) {
  tree_->selectItem(data);
  // Only the first selection of a real item is reported; a negative number does not count, and
  // clearTree() does not reset the flag. The zero timer lets the core's current call return before
  // onTreeFilled runs, so the callback may call into the core again.
  if (data >= 0 && !treeFilledReported_) {
    treeFilledReported_ = true;
    QTimer::singleShot(0, this, [this] {
      if (onTreeFilled) onTreeFilled();
    });
  }
}

void WizardWindow::enableTree(bool enabled) { tree_->setReadOnly(!enabled); }

void WizardWindow::enableNext(bool enabled) { next_->setEnabled(enabled); }

void WizardWindow::setNextDefault() {
  // The other two buttons give up the default first, so that Enter has a single target.
  cancel_->setDefault(false);
  help_->setDefault(false);
  next_->setDefault(true);
}

void WizardWindow::enableCancel(bool enabled) { cancel_->setEnabled(enabled); }

void WizardWindow::setCancelText(const std::string& text) {
  cancel_->setText(fromCp1251(text));
  // Every call queues onInstalled, whatever the text says. Using this method for any other change
  // of the label would therefore report a completed installation.
  QTimer::singleShot(0, this, [this] {
    if (onInstalled) onInstalled();
  });
}

// Blocks until there is an answer and returns one that fits the buttons offered. When answers are
// given for the user, each known set of buttons returns before a message box is made.
Answer WizardWindow::ask(const std::string& text, const std::string& caption, Buttons buttons, Icon icon,
                         bool defaultNo) {
  if (answerYes_) {
    switch (buttons) {
      case Buttons::kOk: {
        std::string line = support::toUtf8(support::kCp1251, caption.empty() ? text : caption + ": " + text) + "\n";
        std::fputs(line.c_str(), stderr);
        return Answer::kOk;
      }
      case Buttons::kOkCancel: {
        // A medium is awaited: the core looks for the file again.
        QEventLoop wait;
        QTimer::singleShot(kMediumRetryMs, &wait, &QEventLoop::quit);
        wait.exec();
        return Answer::kOk;
      }
      case Buttons::kYesNo: return Answer::kYes;
    }
  }
  QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
  switch (icon) {
    case Icon::kInformation: boxIcon = QMessageBox::Information; break;
    case Icon::kQuestion: boxIcon = QMessageBox::Question; break;
    case Icon::kStop: boxIcon = QMessageBox::Critical; break;
    case Icon::kNone: break;
  }
  QMessageBox box(boxIcon, fromCp1251(caption), fromCp1251(text), QMessageBox::NoButton, this);
  // By default Qt guesses the format, and a text that looks like markup would be shown as rich
  // text.
  box.setTextFormat(Qt::PlainText);
  switch (buttons) {
    case Buttons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      // The escape button is what Escape or closing the box counts as; here there is only one
      // possible answer.
      box.setEscapeButton(QMessageBox::Ok);
      break;
    case Buttons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(defaultNo ? QMessageBox::Cancel : QMessageBox::Ok);
      // Escape declines whatever defaultNo says; that flag only moves the button that Enter
      // presses.
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case Buttons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
  }
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return Answer::kOk;
    case QMessageBox::Cancel: return Answer::kCancel;
    case QMessageBox::Yes: return Answer::kYes;
    case QMessageBox::No: return Answer::kNo;
    default: break;
  }
  // Reached when no known button was clicked, for instance when the box was closed from code. The
  // answer is then the declining one where the buttons have one: No, Cancel, or else OK.
  return buttons == Buttons::kYesNo ? Answer::kNo : buttons == Buttons::kOkCancel ? Answer::kCancel : Answer::kOk;
}

// False means cancelled, whether the user dismissed the dialog or it was never shown because
// answers are given for the user.
bool WizardWindow::attention(const std::string& text) {
  if (answerYes_) {
    std::fputs((support::toUtf8(support::kCp1251, text) + "\n").c_str(), stderr);
    return false;
  }
  AttentionDialog dialog(fromCp1251(text), this);
  return dialog.exec() == QDialog::Accepted;
}

std::optional<std::string> WizardWindow::chooseFolder(const std::string& title) {
  if (answerYes_) return std::nullopt;
  // Qt's own picker, not the desktop's: it speaks the window's language
  // (Russian, with Qt's translations) whatever the desktop's is.
  QString folder = QFileDialog::getExistingDirectory(this, fromCp1251(title), QDir::rootPath(),
                                                     QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // The picker returns an empty string when cancelled, which the core sees as no folder. A chosen
  // folder goes back as UTF-8, unlike the cp1251 texts that come in.
  if (folder.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(folder).toStdString();
}

// Keeps a timeline instead of sleeping: soundEnd_ is when everything queued so far is over. At
// time 1000, beep(800, 200) rings at once and moves the end to 1200, beep(0, 100) moves it to 1300
// in silence, and a third tone is set to ring 300 ms later. The pitch only tells a tone from a
// pause, since QApplication::beep() takes none.
void WizardWindow::beep(int hz, int ms) {
  const qint64 now = clock_.elapsed();
  // After a quiet spell the old end lies in the past; starting from now keeps the idle time from
  // shortening the next delays.
  if (soundEnd_ < now) soundEnd_ = now;
  if (hz > 0) {
    // Counted when the tone is queued, so tones() can be ahead of what has been heard.
    ++tones_;
    const qint64 delay = soundEnd_ - now;
    if (delay <= 0)
      QApplication::beep();
    else
      QTimer::singleShot(int(delay), this, [] { QApplication::beep(); });
  }
  soundEnd_ += ms > 0 ? ms : 0;
}

void WizardWindow::setHelpContext(int context) { helpContext_ = context; }

// The name of the help file is not used; the context number alone selects what is shown.
void WizardWindow::showHelp(const std::string&, int context) { helpWindow_->showContext(context); }

void WizardWindow::closeHelp() { helpWindow_->hide(); }

void WizardWindow::finish(int result) {
  // The first result stands, and a second call neither changes it nor calls onFinish again.
  if (result_) return;
  // Set before hiding, so that a close or reject arriving from here on ends the dialog instead of
  // going to the core as another Cancel.
  result_ = result;
  helpWindow_->hide();
  hide();
  if (onFinish) onFinish(result);
}

}  // namespace veltra::window
