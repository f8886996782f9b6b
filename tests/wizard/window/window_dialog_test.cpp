// The window's own parts: the dialog's caption, controls and proportions;
// a failed start (two beeps, the box with caption 150); the "Attention"
// dialog with its folder picker; message boxes with Russian standard
// buttons and No as the default where asked; help pages per context; the
// About item of the window menu; one window per program folder.
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>

#include "wizard/window/attention_dialog.h"
#include "wizard/window/help_window.h"
#include "wizard/window/line_label.h"
#include "wizard/window/single_instance.h"
#include "wizard/window/state_images.h"
#include "wizard/window/window_fixture.h"

// Qt's font libraries keep caches for the life of the process, which the
// leak checker of a sanitizer build reports as leaks; memory errors are
// still caught there.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace veltra::test {
namespace {

using wizard::Answer;
using wizard::Buttons;
using wizard::Icon;

TEST_F(WindowTest, DialogKeepsItsCaptionControlsAndProportions) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Мастер установки данных: версия 5.2.0"));
  EXPECT_EQ(window->nextButton()->text(), QString::fromUtf8("&Далее >"));
  EXPECT_EQ(window->cancelButton()->text(), QString::fromUtf8("&Отмена"));
  EXPECT_EQ(window->helpButton()->text(), QString::fromUtf8("&Справка"));
  // 318 x 212 dialog units of the window's font.
  int baseX = window::averageCharWidth(window->font());
  int baseY = QFontMetrics(window->font()).height();
  EXPECT_NEAR(window->width(), 318 * baseX / 4.0, 1.0);
  EXPECT_NEAR(window->height(), 212 * baseY / 8.0, 1.0);
  EXPECT_TRUE(window->rect().contains(window->progressBar()->geometry()));
  EXPECT_FALSE(window->progressBar()->isVisible()) << "hidden until the run";
  EXPECT_EQ(window->helpContext(), wizard::Installer::kHelpStart);
  // Tab runs tree, Next, Cancel, Help, and back to the tree.
  tree()->setFocus();
  for (QWidget* next : std::vector<QWidget*>{window->nextButton(), window->cancelButton(), window->helpButton(), tree()}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

TEST_F(WindowTest, StateImagesDifferAndFillTheirSquare) {
  std::vector<QImage> images;
  for (int i = 0; i < 5; ++i) {
    QImage image = window::stateImage(wizard::TreeImage(i)).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16));
    for (const QImage& other : images) EXPECT_NE(image, other) << i;
    images.push_back(image);
  }
}

TEST_F(WindowTest, AStartWithoutVeltraIniBeepsTwiceAndShowsText144) {
  Workstation w(dist().distribution);
  fs::remove(w.iniPath());
  boxes.answer(Qt::Key_Return);
  open(w);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, wizard::kFinishFailed);
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen()[0].caption, qtext(wizard::kTextCritical));
  EXPECT_EQ(boxes.seen()[0].text, qtext(wizard::kTextNoIni));
  EXPECT_EQ(window->tones(), 2);
}

TEST_F(WindowTest, AttentionBrowseChoosesTheDistributionFolder) {
  TempDir empty;
  Workstation w(empty.file("nowhere"));
  // The search finds nothing: "Attention" with text 127; Browse (Enter)
  // opens the folder picker, where the distribution folder is chosen.
  boxes.answer(Qt::Key_Return);
  boxes.answer(0, [&](QWidget* modal) {
    auto* picker = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), qtext(wizard::kTextSelectFolder));
    EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
    picker->setDirectory(QString::fromStdString(dist().distribution));
    static_cast<QDialog*>(picker)->accept();
  });
  open(w);
  ASSERT_TRUE(waitFor([&] { return !core->sets().numbers().empty() || result.has_value(); }, 20000));
  ASSERT_EQ(boxes.seen().size(), 2u);
  EXPECT_EQ(boxes.seen()[0].caption, QString::fromUtf8("Внимание !"));
  EXPECT_FALSE(result);
  EXPECT_EQ(core->sets().numbers().size(), dist().sets.size());
  EXPECT_TRUE(tree()->isEnabled());
}

TEST_F(WindowTest, AttentionCancelEndsTheWizard) {
  TempDir empty;
  Workstation w(empty.file("nowhere"));
  boxes.answer(Qt::Key_Escape);
  open(w);
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 20000));
  EXPECT_EQ(*result, wizard::kFinishFailed);
  EXPECT_EQ(core->outcome(), wizard::Outcome::kNoDistribution);
}

TEST_F(WindowTest, AttentionDialogButtons) {
  window::AttentionDialog dialog(qtext(wizard::kTextNoDistribution), nullptr);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Внимание !"));
  EXPECT_EQ(dialog.browseButton()->text(), QString::fromUtf8("&Обзор"));
  EXPECT_EQ(dialog.cancelButton()->text(), QString::fromUtf8("&Отмена"));
  EXPECT_TRUE(dialog.browseButton()->isDefault());
}

// The boxes: standard buttons in Russian, the default where the core asks,
// Enter and Escape as a user would press them.
TEST_F(WindowTest, MessageBoxesAnswerAsTheKeysSay) {
  window = std::make_unique<window::WizardWindow>();
  struct Case {
    Buttons buttons;
    bool defaultNo;
    int key;
    Answer expected;
    const char* defaultText;
  } cases[] = {
      {Buttons::kYesNo, true, Qt::Key_Return, Answer::kNo, "&Нет"},
      {Buttons::kYesNo, false, Qt::Key_Return, Answer::kYes, "&Да"},
      {Buttons::kYesNo, false, Qt::Key_Escape, Answer::kNo, "&Да"},
      {Buttons::kOkCancel, false, Qt::Key_Return, Answer::kOk, "OK"},
      {Buttons::kOkCancel, false, Qt::Key_Escape, Answer::kCancel, "OK"},
      {Buttons::kOk, false, Qt::Key_Escape, Answer::kOk, "OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultText);
    BoxHand hand;
    hand.answer(c.key);
    Answer a = window->ask(wizard::text(wizard::kTextCancelQuestion), wizard::text(wizard::kTextCancelCaption),
                           c.buttons, Icon::kQuestion, c.defaultNo);
    EXPECT_EQ(a, c.expected);
    ASSERT_EQ(hand.seen().size(), 1u);
    EXPECT_EQ(hand.seen()[0].caption, qtext(wizard::kTextCancelCaption));
    QString shown = hand.seen()[0].defaultButton;
    EXPECT_EQ(shown.remove('&'), QString::fromUtf8(c.defaultText).remove('&'));
  }
  // The Russian texts of the standard buttons.
  BoxHand hand;
  hand.answer(Qt::Key_Escape);
  (void)window->ask("?", "?", Buttons::kYesNo, Icon::kNone, true);
  hand.answer(Qt::Key_Escape);
  (void)window->ask("?", "?", Buttons::kOkCancel, Icon::kNone, false);
  ASSERT_EQ(hand.seen().size(), 2u);
  QStringList texts = hand.seen()[0].buttons + hand.seen()[1].buttons;
  for (QString& t : texts) t.remove('&');
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Да")));
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Нет")));
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Отмена")));
}

TEST_F(WindowTest, HelpShowsThePageOfTheStep) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  // "&Справка" answers Alt+С; the button, reached by the keyboard, opens the help.
  EXPECT_EQ(window->helpButton()->shortcut(), QKeySequence(Qt::ALT | Qt::Key(0x0421)));
  window->helpButton()->setFocus();
  QTest::keyClick(window->helpButton(), Qt::Key_Space);
  ASSERT_TRUE(window->helpWindow()->isVisible());
  EXPECT_EQ(window->helpWindow()->context(), 60);
  for (int context : {60, 70, 100, 110}) EXPECT_FALSE(window::HelpWindow::page(context).isEmpty()) << context;
  EXPECT_TRUE(window::HelpWindow::page(5).isEmpty());
  window->closeHelp();
  EXPECT_FALSE(window->helpWindow()->isVisible());
}

TEST_F(WindowTest, TheWindowMenuShowsAbout) {
  window = std::make_unique<window::WizardWindow>();
  QList<QAction*> actions = window->windowMenu()->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0]->text(), qtext(wizard::kTextTitle));
  boxes.answer(Qt::Key_Return);
  actions[0]->trigger();
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen()[0].text, QString::fromUtf8("Версия 5.2.0"));
}

TEST_F(WindowTest, EscapeAsksAsCancelDoes) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);
  boxes.answer(Qt::Key_Return);  // No, the default
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen()[0].text, qtext(wizard::kTextCancelQuestion));
  EXPECT_FALSE(result);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, ASecondStartOfTheFolderBringsTheFirstForward) {
  TempDir dir;
  window::SingleInstance first(QString::fromStdString(dir.file("")));
  ASSERT_FALSE(first.anotherRuns());
  QSignalSpy spy(&first, &window::SingleInstance::activationRequested);
  window::SingleInstance second(QString::fromStdString(dir.file("")));
  EXPECT_TRUE(second.anotherRuns());
  EXPECT_TRUE(spy.wait(5000));
  // Another folder is another installer.
  TempDir other;
  window::SingleInstance third(QString::fromStdString(other.file("")));
  EXPECT_FALSE(third.anotherRuns());
}

}  // namespace
}  // namespace veltra::test
