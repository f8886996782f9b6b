// The window as a careful user meets it: Next and the tree while the run
// works (the tree stays scrollable but takes no choice), the time taken by
// the monotonic clock, the selection kept after a refusal when the user has
// moved on, Cancel answered Yes shown at once, the help window tied to the
// dialog (F1, Escape), Russian throughout (the folder picker too), and an
// accessibility pass (Tab order, accessible names, unique mnemonics).
// WindowLayoutTest also runs with QT_SCALE_FACTOR=1.5 (CMakeLists.txt): no
// text is wider than its widget, long titles are cut with "…".
#include <QAccessible>
#include <QFileDialog>
#include <QGroupBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QTreeView>

#include <atomic>
#include <clocale>
#include <set>

#include "wizard/window/help_window.h"
#include "wizard/window/line_label.h"
#include "wizard/window/state_images.h"
#include "wizard/window/window_fixture.h"

namespace veltra::test {
namespace {

using wizard::Installer;
using wizard::Outcome;

// "Комплект ВЕЛТРА: Санкт-Петербург, Ленинградская область" (cp1251).
const std::string kLongTitle =
    "\xca\xee\xec\xef\xeb\xe5\xea\xf2 \xc2\xc5\xcb\xd2\xd0\xc0: \xd1\xe0\xed\xea\xf2-\xcf\xe5\xf2\xe5\xf0\xe1\xf3"
    "\xf0\xe3, \xcb\xe5\xed\xe8\xed\xe3\xf0\xe0\xe4\xf1\xea\xe0\xff \xee\xe1\xeb\xe0\xf1\xf2\xfc";

bool hasCyrillic(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
  return false;
}

using WindowBehaviourTest = WindowTest;

TEST_F(WindowBehaviourTest, WhileTheRunWorksNextIsOffAndTheTreeOnlyScrolls) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  int root = core->currentSet() * 1000;
  int block = blocksOf(core->currentSet()).front();
  QTest::mouseClick(window->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(core->installing());

  EXPECT_FALSE(window->nextButton()->isEnabled()) << "Next has done its work";
  EXPECT_TRUE(window->cancelButton()->isEnabled()) << "Cancel stays live";
  EXPECT_FALSE(core->treeEnabled());
  EXPECT_TRUE(tree()->isEnabled()) << "kept scrollable";
  EXPECT_TRUE(tree()->readOnly());

  // The view scrolls by the keys; the selection and the blocks stay.
  QScrollBar* bar = tree()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the tree holds more than it shows";
  bar->setValue(0);
  tree()->setFocus();
  QTest::keyClick(tree(), Qt::Key_End);
  EXPECT_EQ(bar->value(), bar->maximum());
  QTest::keyClick(tree(), Qt::Key_PageUp);
  EXPECT_LT(bar->value(), bar->maximum());
  QTest::keyClick(tree(), Qt::Key_Home);
  EXPECT_EQ(bar->value(), 0);
  QTest::keyClick(tree(), Qt::Key_Down);
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(tree()->selectedData(), root);
  // No choice: space on the tree, a click on a block's image or its title.
  QTest::keyClick(tree(), Qt::Key_Space);
  click(block, window::SetTree::kImageBandLeft + 4);
  click(block, 120);
  EXPECT_EQ(tree()->image(block), TreeImage::kBlockOn);
  EXPECT_EQ(tree()->selectedData(), root);
  EXPECT_EQ(core->selectedItem(), root);

  ASSERT_TRUE(runToEnd());
  EXPECT_EQ(core->outcome(), Outcome::kInstalled);
  EXPECT_FALSE(window->nextButton()->isEnabled());
}

TEST_F(WindowBehaviourTest, TheTimeTakenIsMeasuredByTheMonotonicClock) {
  Workstation w(dist().distribution);
  // The run starts at 5 s on the clock and ends 74.6 s later, whatever the
  // 10-second ticks counted.
  std::atomic<int> reads{0};
  open(w, [&](wizard::InstallerOptions& o) {
    o.monotonicMs = [&reads] { return reads++ == 0 ? int64_t(5000) : int64_t(5000 + 74600); };
  });
  ASSERT_FALSE(result);
  QTest::mouseClick(window->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(core->installing());
  ASSERT_TRUE(runToEnd());
  ASSERT_EQ(core->outcome(), Outcome::kInstalled);
  EXPECT_EQ(core->elapsedSeconds(), 74);
  EXPECT_EQ(window->infoLine(wizard::kLineSpace), QString::fromUtf8("Установка заняла:\t\t1 мин. 14 сек."));
  EXPECT_EQ(window->infoCaption(wizard::kLineSpace)->text(), QString::fromUtf8("Установка заняла:"));
  EXPECT_EQ(window->infoValue(wizard::kLineSpace)->text(), QString::fromUtf8("1 мин. 14 сек."));
}

TEST_F(WindowBehaviourTest, ARefusalKeepsTheSelectionTheUserMovedTo) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  int number = core->currentSet();
  std::vector<int> blocks = blocksOf(number);
  for (size_t i = 0; i + 1 < blocks.size(); ++i) click(blocks[i], 44);
  int last = blocks.back();

  // Space on the last chosen block: refused; the arrow keys move on before
  // the three seconds are over, and the selection stays where they went.
  click(last, 10);
  ASSERT_EQ(tree()->selectedData(), last);
  tree()->setFocus();
  QTest::keyClick(tree(), Qt::Key_Space);
  ASSERT_TRUE(core->refusing());
  EXPECT_EQ(tree()->selectedData(), -1);
  QTest::keyClick(tree(), Qt::Key_Down);
  int moved = tree()->selectedData();
  ASSERT_NE(moved, -1);
  ASSERT_NE(moved, last);
  ASSERT_TRUE(loop.fireNow(Installer::kRefusalTimer));
  EXPECT_FALSE(core->refusing());
  EXPECT_EQ(tree()->image(last), TreeImage::kBlockOn);
  EXPECT_EQ(tree()->selectedData(), moved);
  EXPECT_EQ(core->selectedItem(), moved);

  // Without a move the refused block is selected again.
  click(last, 10);
  QTest::keyClick(tree(), Qt::Key_Space);
  ASSERT_TRUE(core->refusing());
  ASSERT_TRUE(loop.fireNow(Installer::kRefusalTimer));
  EXPECT_EQ(tree()->selectedData(), last);
  EXPECT_EQ(core->selectedItem(), last);

  // A move to another set: that set stays current, the refused set's root
  // goes back to image 0 and the lines are the other set's.
  QTest::keyClick(tree(), Qt::Key_Space);
  ASSERT_TRUE(core->refusing());
  QTest::keyClick(tree(), Qt::Key_Down);  // (from no selection: the first item)
  QTest::keyClick(tree(), Qt::Key_End);
  int other = tree()->selectedData();
  ASSERT_NE(other / 1000, number);
  ASSERT_TRUE(loop.fireNow(Installer::kRefusalTimer));
  EXPECT_EQ(tree()->selectedData(), other);
  EXPECT_EQ(core->currentSet(), other / 1000);
  EXPECT_EQ(tree()->image(last), TreeImage::kBlockOn);
  EXPECT_EQ(tree()->image(number * 1000), TreeImage::kSet);
  EXPECT_EQ(window->infoLine(wizard::kLineSet),
            window::fromCp1251(wizard::formatText(wizard::kTextWillInstall, core->sets().at(other / 1000)->title())));
}

TEST_F(WindowBehaviourTest, CancelAnsweredYesShowsAtOnceThatTheRunIsUndone) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  core->sink().pause();  // the split waits at its first progress step
  QTest::mouseClick(window->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(core->installing());
  boxes.answer(0, [](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::Yes)->click();
  });
  QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
  ASSERT_FALSE(result) << "the roll-back comes after the thread has stopped";
  EXPECT_EQ(window->status(), window::fromCp1251(wizard::kCancellingText));
  EXPECT_FALSE(window->nextButton()->isEnabled());
  EXPECT_FALSE(window->cancelButton()->isEnabled());
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_EQ(*result, wizard::kFinishFailed);
  EXPECT_EQ(core->outcome(), Outcome::kCancelled);
}

TEST_F(WindowBehaviourTest, TheHelpWindowBelongsToTheDialog) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  window::HelpWindow* help = window->helpWindow();
  EXPECT_EQ(help->parentWidget(), window.get());
  EXPECT_TRUE(help->isWindow());
  EXPECT_EQ(help->windowType(), Qt::Dialog);

  QTest::keyClick(window.get(), Qt::Key_F1);
  ASSERT_TRUE(help->isVisible());
  EXPECT_EQ(help->context(), Installer::kHelpStart);
  QTest::keyClick(help, Qt::Key_Escape);
  EXPECT_FALSE(help->isVisible());
  EXPECT_TRUE(window->isVisible()) << "Escape in the help closes the help only";
  EXPECT_FALSE(result);
  EXPECT_TRUE(boxes.seen().empty());

  QTest::keyClick(window.get(), Qt::Key_F1);
  EXPECT_TRUE(help->isVisible());
}

TEST_F(WindowBehaviourTest, RussianThroughoutTheFolderPickerToo) {
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
  // The C library's locale is the environment's, as without the window.
  EXPECT_FALSE(qEnvironmentVariableIsSet("LC_TIME") && qgetenv("LC_TIME") == "ru_RU.UTF-8");
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  if (const char* fresh = std::setlocale(LC_CTYPE, "")) {
    EXPECT_EQ(ctype, fresh) << "a new read changes nothing";
  }
  // The picker's dates come from the system locale.
  QString december = QLocale::system().toString(QDate(2026, 12, 18), QLocale::LongFormat);
  EXPECT_TRUE(hasCyrillic(december)) << december.toStdString();
  window = std::make_unique<window::WizardWindow>();
  boxes.answer(0, [](QWidget* modal) {
    auto* picker = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->testOption(QFileDialog::DontUseNativeDialog)) << "the desktop's picker has its own language";
    for (auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::Accept, QFileDialog::Reject})
      EXPECT_TRUE(hasCyrillic(picker->labelText(label))) << picker->labelText(label).toStdString();
    auto* view = picker->findChild<QTreeView*>();
    ASSERT_NE(view, nullptr);
    for (int column = 0; column < view->model()->columnCount(); ++column) {
      QString header = view->model()->headerData(column, Qt::Horizontal).toString();
      EXPECT_TRUE(hasCyrillic(header)) << header.toStdString();
    }
    static_cast<QDialog*>(picker)->reject();
  });
  EXPECT_FALSE(window->chooseFolder(wizard::text(wizard::kTextSelectFolder)));
  EXPECT_TRUE(boxes.done());
}

TEST_F(WindowBehaviourTest, EveryControlIsNamedReachedByTabAndHasItsOwnMnemonic) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  std::vector<QWidget*> controls = {tree(), window->nextButton(), window->cancelButton(), window->helpButton(),
                                    window->progressBar(), window->statusLabel()};
  for (QWidget* control : controls) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(face, nullptr) << control->objectName().toStdString();
    EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty()) << control->objectName().toStdString();
  }
  for (int line : {wizard::kLineSpace, wizard::kLineFree}) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window->infoValue(line));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), window->infoValue(line)->text());
  }
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(window->statusLabel());
  EXPECT_EQ(status->text(QAccessible::Description), window->status());

  // Tab: tree, Next, Cancel, Help, and round again; nothing else takes focus.
  std::vector<QWidget*> order = {window->nextButton(), window->cancelButton(), window->helpButton(), tree()};
  tree()->setFocus();
  for (int round = 0; round < 2; ++round)
    for (QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), window->helpButton());

  // Every button has a mnemonic, none shared.
  std::set<QChar> mnemonics;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    QString text = button->text();
    qsizetype amp = text.indexOf('&');
    ASSERT_GE(amp, 0) << text.toStdString();
    ASSERT_LT(amp + 1, text.size());
    EXPECT_TRUE(mnemonics.insert(text[amp + 1].toLower()).second) << text.toStdString();
  }
  EXPECT_EQ(mnemonics.size(), 3u);
}

// Lays the dialog out as the user sees it (at the scale of the run) with
// long titles, and checks that every text fits its widget or is cut with
// "…" and shown whole as a tooltip.
class WindowLayoutTest : public WindowBehaviourTest {};

TEST_F(WindowLayoutTest, NoTextIsWiderThanItsWidget) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  int root = core->currentSet() * 1000;
  const std::string longTitle = kLongTitle + " / " + kLongTitle;
  window->setTreeItem(root, longTitle, TreeImage::kSetAll);
  window->setInfoLine(wizard::kLineSet, wizard::formatText(wizard::kTextWillInstall, longTitle));
  window->setStatus(wizard::text(wizard::kTextSearching));
  QApplication::processEvents();

  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the dialog keeps its size";
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (!child->isVisible() || child->isWindow() || child->parentWidget() != window.get()) continue;
    EXPECT_TRUE(window->rect().contains(child->geometry())) << child->objectName().toStdString();
  }

  // Labels: the drawn text fits; a cut one ends with "…" and has the whole
  // text as its tooltip.
  for (window::LineLabel* label : window->findChildren<window::LineLabel*>()) {
    SCOPED_TRACE(label->objectName().toStdString());
    QString shown = label->shownText();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
    EXPECT_GE(label->height(), label->fontMetrics().height() - 1);
    if (label->elided()) {
      EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
      EXPECT_EQ(label->toolTip(), label->text());
    }
  }
  window::LineLabel* setValue = window->infoValue(wizard::kLineSet);
  EXPECT_TRUE(setValue->elided());
  EXPECT_EQ(setValue->toolTip(), window::fromCp1251(longTitle));

  // The information lines: captions in one column, values in the next.
  int valueLeft = -1;
  for (int line : {wizard::kLineSet, wizard::kLineSpace, wizard::kLineFree}) {
    window::LineLabel* caption = window->infoCaption(line);
    window::LineLabel* value = window->infoValue(line);
    EXPECT_FALSE(caption->elided()) << caption->text().toStdString();
    EXPECT_LT(caption->geometry().left() + caption->fontMetrics().horizontalAdvance(caption->text()),
              value->geometry().left())
        << "a gap between caption and value";
    if (valueLeft < 0) valueLeft = value->geometry().left();
    EXPECT_EQ(value->geometry().left(), valueLeft);
    EXPECT_EQ(caption->geometry().left(), window->infoCaption(wizard::kLineSet)->geometry().left());
    EXPECT_TRUE(value->parentWidget()->rect().contains(value->geometry()));
  }

  // Buttons: the text and the style's margins fit.
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    QString text = button->text().remove('&');
    int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    EXPECT_LE(button->fontMetrics().horizontalAdvance(text) + margin, button->width()) << text.toStdString();
  }

  // The tree: titles fit beside their images; the long one is cut and its
  // tooltip is whole.
  for (const auto& item : core->treeItems()) {
    QString shown = tree()->shownText(item.data);
    QRect row = tree()->visualItemRect(tree()->item(item.data));
    EXPECT_LE(row.right(), tree()->viewport()->width());
    EXPECT_LE(tree()->fontMetrics().horizontalAdvance(shown) + window::kStateImageSize, row.width()) << item.data;
  }
  EXPECT_TRUE(tree()->shownText(root).endsWith(QChar(0x2026)));
  EXPECT_EQ(tree()->item(root)->toolTip(0), window::fromCp1251(longTitle));
}

}  // namespace
}  // namespace veltra::test
