// The installer driven through its real window, as a user at the keyboard
// and the mouse would: the dialog with the sets and their blocks, toggles by
// key and by click (and a click left of the image that only selects), the
// refused toggle of the last chosen block, a combination's title, Next, the
// installation with the register and veltra.ini written, and "Exit"; an
// update that waits for a workstation holding the installed base; Cancel
// during the split answered No (the run completes) and Yes (roll-back).
#include <QProgressBar>
#include <QPushButton>

#include "wizard/base_register.h"
#include "wizard/profile_file.h"
#include "support/workstation_client.h"
#include "wizard/window/window_fixture.h"

namespace veltra::test {
namespace {

using wizard::Installer;
using wizard::Outcome;

std::string profile(Workstation& w, const char* section, const char* key) {
  return wizard::readProfileString(w.iniPath(), section, key, "<none>", 1024);
}

using WindowInstallTest = WindowTest;

TEST_F(WindowInstallTest, ChooseBlocksByKeyAndClickThenInstall) {
  Workstation w(dist().distribution);
  open(w);
  ASSERT_FALSE(result);

  // The dialog: every set with its blocks, as the core has them.
  int roots = 0;
  for (const auto& item : core->treeItems()) {
    ASSERT_NE(tree()->item(item.data), nullptr) << item.data;
    EXPECT_EQ(tree()->text(item.data), window::fromCp1251(item.text));
    EXPECT_EQ(tree()->image(item.data), item.image);
    roots += item.parent == -1;
  }
  EXPECT_EQ(roots, int(dist().sets.size()));
  int number = core->currentSet();
  int root = number * 1000;
  EXPECT_EQ(tree()->selectedData(), root);
  EXPECT_EQ(tree()->image(root), TreeImage::kSetAll);
  EXPECT_TRUE(window->nextButton()->isEnabled());
  EXPECT_TRUE(tree()->isEnabled());
  EXPECT_TRUE(window->infoLine(wizard::kLineSet).startsWith(qtext(wizard::kTextWillInstall).left(16)));
  EXPECT_TRUE(window->infoLine(wizard::kLineFree).startsWith(QString::fromUtf8("Свободно на диске:\t\t")));
  std::vector<int> blocks = blocksOf(number);
  ASSERT_GE(blocks.size(), 4u);

  // The keyboard: down to the first block, space leaves it out, "-" takes
  // it back, space leaves it out again.
  tree()->setFocus();
  QTest::keyClick(tree(), Qt::Key_Down);
  EXPECT_EQ(tree()->selectedData(), blocks[0]);
  EXPECT_EQ(window->status(), qtext(wizard::kTextChooseBlocks));
  QTest::keyClick(tree(), Qt::Key_Space);
  EXPECT_EQ(tree()->image(blocks[0]), TreeImage::kBlockOff);
  EXPECT_EQ(tree()->image(root), TreeImage::kSetSome);
  EXPECT_EQ(window->infoLine(wizard::kLineSpace),
            window::fromCp1251(wizard::formatText(wizard::kTextSpaceNeededText, wizard::text(wizard::kTextUnknown))));
  QTest::keyClick(tree(), Qt::Key_Minus);
  EXPECT_EQ(tree()->image(blocks[0]), TreeImage::kBlockOn);
  EXPECT_EQ(tree()->image(root), TreeImage::kSetAll);
  QTest::keyClick(tree(), Qt::Key_Space);
  EXPECT_EQ(tree()->image(blocks[0]), TreeImage::kBlockOff);

  // The mouse: left of the image only selects; on the image it toggles.
  click(blocks[1], window::SetTree::kImageBandLeft - 3);
  EXPECT_EQ(tree()->selectedData(), blocks[1]);
  EXPECT_EQ(tree()->image(blocks[1]), TreeImage::kBlockOn);
  QRect image = tree()->imageRect(blocks[1]);
  EXPECT_EQ(image.left(), window::SetTree::kImageBandLeft) << "the image lies where the click band is";
  click(blocks[1], window::SetTree::kImageBandLeft);
  EXPECT_EQ(tree()->image(blocks[1]), TreeImage::kBlockOff);
  click(blocks[1], window::SetTree::kImageBandRight);
  EXPECT_EQ(tree()->image(blocks[1]), TreeImage::kBlockOn);
  click(blocks[1], window::SetTree::kImageBandRight + 1);
  EXPECT_EQ(tree()->image(blocks[1]), TreeImage::kBlockOn) << "right of the band is the title";
  click(blocks[1], window::SetTree::kImageBandLeft + 5);
  EXPECT_EQ(tree()->image(blocks[1]), TreeImage::kBlockOff);

  // Leave out every block but the last, then the last: refused.
  for (size_t i = 2; i + 1 < blocks.size(); ++i) click(blocks[i], 44);
  int last = blocks.back();
  int tonesBefore = window->tones();
  click(last, 44);
  EXPECT_TRUE(core->refusing());
  EXPECT_EQ(window->status(), qtext(wizard::kTextSetEmpty));
  EXPECT_EQ(tree()->image(last), TreeImage::kBlockOff);
  EXPECT_EQ(tree()->selectedData(), -1);
  EXPECT_FALSE(window->nextButton()->isEnabled());
  EXPECT_EQ(window->tones() - tonesBefore, 2);
  EXPECT_EQ(loop.timerPeriod(Installer::kRefusalTimer), Installer::kRefusalMs);
  ASSERT_TRUE(loop.fireNow(Installer::kRefusalTimer));  // the three seconds are over
  EXPECT_FALSE(core->refusing());
  EXPECT_EQ(window->tones() - tonesBefore, 3) << "and the 500 ms tone at the end";
  EXPECT_EQ(tree()->image(last), TreeImage::kBlockOn);
  EXPECT_EQ(window->status(), qtext(wizard::kTextChooseSet));

  // Blocks 1 and the last: the combination's title on the root and line 1015.
  click(blocks[0], 44);
  const wizard::SetEntry* set = core->sets().at(number);
  const wizard::Combination* c = set->findCombination(set->tally().weightSum);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(tree()->text(root), window::fromCp1251(c->title));
  EXPECT_EQ(window->infoLine(wizard::kLineSet), window::fromCp1251(wizard::formatText(wizard::kTextWillInstall, c->title)));
  EXPECT_TRUE(window->nextButton()->isEnabled());

  // Next (Alt+Д, or Enter: the default button), then the run.
  std::vector<int> chosen = set->chosenSegments();
  EXPECT_EQ(window->nextButton()->shortcut(), QKeySequence(Qt::ALT | Qt::Key(0x0414)));
  EXPECT_TRUE(window->nextButton()->isDefault());
  QTest::keyClick(tree(), Qt::Key_Return);
  EXPECT_TRUE(core->nextPressed());
  EXPECT_TRUE(tree()->readOnly());
  ASSERT_TRUE(runToEnd());
  ASSERT_FALSE(result);
  EXPECT_EQ(core->outcome(), Outcome::kInstalled);
  EXPECT_EQ(window->status(), qtext(wizard::kTextInstalled));
  EXPECT_TRUE(window->infoLine(wizard::kLineSpace).startsWith(QString::fromUtf8("Установка заняла:\t\t0 мин.")));
  EXPECT_FALSE(window->progressBar()->isVisible());
  EXPECT_FALSE(window->nextButton()->isEnabled());
  EXPECT_EQ(window->helpContext(), Installer::kHelpDone);

  // The register and veltra.ini.
  wizard::InstalledSetRecord record;
  ASSERT_GT(wizard::readInstalledSet(w.registerPath(), record), 0);
  EXPECT_EQ(record.name, c->target);
  std::vector<std::string> ids;
  for (int id : chosen) ids.push_back(std::to_string(id));
  EXPECT_EQ(record.segments, ids);
  wizard::InstalledBaseRecord base;
  EXPECT_EQ(wizard::findBaseRecord(w.registerPath(), c->target, base), wizard::kRegisterFound);
  EXPECT_EQ(profile(w, "Environment", "Data"), "\\DATA");
  EXPECT_EQ(profile(w, "Setup", "Source"), core->distributionFolder());

  // "Exit" by the keyboard: Tab to it from Next's place, Enter... the
  // button itself takes the key.
  window->cancelButton()->setFocus();
  QTest::keyClick(window->cancelButton(), Qt::Key_Space);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, wizard::kFinishDone);
}

TEST_F(WindowInstallTest, UpdateWaitsForTheWorkstationThatHoldsTheBase) {
  Workstation w(dist().distribution);
  std::string name = fs::path(dist().sets[0].path).filename().string().substr(0, 8);
  copySet(dist().sets[0].path, w.dataFolder(), name);
  std::vector<int> all;
  for (int id : dist().sets[0].segments) all.push_back(id);
  w.recordInstalledSet(name, all);
  WorkstationClient client(w.dataFolder() + "/" + name + ".ndt");
  ASSERT_TRUE(client.locked());

  open(w);
  ASSERT_FALSE(result);
  // Only the set that updates the installed one, every block recorded: the
  // tree waits disabled with Next as the default.
  ASSERT_EQ(core->sets().numbers().size(), 1u);
  EXPECT_TRUE(tree()->readOnly());
  EXPECT_TRUE(window->nextButton()->isEnabled());
  EXPECT_TRUE(window->nextButton()->isDefault());

  QTest::keyClick(window.get(), Qt::Key_Return);  // Next, the default
  ASSERT_TRUE(core->waitingForWorkstations());
  EXPECT_TRUE(waitFor([&] { return window->status() == qtext(wizard::kTextWaitingForWorkstations); }, 5000));
  EXPECT_EQ(window->progressBar()->maximum(), 178000);
  EXPECT_TRUE(window->progressBar()->isVisible());
  EXPECT_FALSE(window->nextButton()->isEnabled());
  EXPECT_EQ(profile(w, "Environment", "Data"), "**LOCKED**");
  EXPECT_TRUE(waitFor([&] { return window->progressBar()->value() >= 4000; }, 10000)) << "the wait counts on";

  client.release();
  ASSERT_TRUE(runToEnd());
  ASSERT_FALSE(result);
  EXPECT_EQ(core->outcome(), Outcome::kInstalled);
  EXPECT_EQ(window->progressBar()->maximum(), 100);
  EXPECT_EQ(profile(w, "Environment", "Data"), "\\Data");
  EXPECT_FALSE(fs::exists(w.dataFolder() + "/" + name + ".LCK"));
}

TEST_F(WindowInstallTest, CancelDuringTheSplitAnsweredNoThenYes) {
  // No: the question (text 105, caption 104, No the default) pauses the
  // split; Enter answers No and the run completes.
  {
    Workstation w(dist().distribution);
    open(w);
    ASSERT_FALSE(result);
    // The split waits at its first progress step until the question is
    // answered, however fast it is.
    core->sink().pause();
    QTest::mouseClick(window->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(core->installing());
    bool pausedWhileAsked = false;
    boxes.answer(Qt::Key_Return, [&](QWidget*) { pausedWhileAsked = core->sink().paused(); });
    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    ASSERT_EQ(boxes.seen().size(), 1u);
    const SeenBox& box = boxes.seen()[0];
    EXPECT_EQ(box.caption, qtext(wizard::kTextCancelCaption));
    EXPECT_EQ(box.text, qtext(wizard::kTextCancelQuestion));
    EXPECT_EQ(box.defaultButton, QString::fromUtf8("&Нет"));
    EXPECT_TRUE(pausedWhileAsked);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(core->outcome(), Outcome::kInstalled);
    EXPECT_FALSE(result);
    close();
  }
  // Yes: the split stops, the run is rolled back, the dialog closes; the
  // installed base is as it was.
  {
    Workstation w(dist().distribution);
    std::string name = "INST";
    copySet(dist().sets[0].path, w.dataFolder(), name);
    w.recordInstalledSet(name, {1, 2, 3});
    auto before = folderBytes(w.dataFolder());
    std::string iniBefore = readFile(w.iniPath());
    std::string registerBefore = readFile(w.registerPath());
    open(w);
    ASSERT_FALSE(result);
    core->sink().pause();
    if (!core->installing()) QTest::mouseClick(window->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(core->installing()) << window->status().toStdString() << " " << int(core->outcome()) << core->nextPressed();
    boxes.answer(0, [](QWidget* modal) {  // "&Да"
      if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, wizard::kFinishFailed);
    EXPECT_EQ(core->outcome(), Outcome::kCancelled);
    close();
    EXPECT_EQ(folderBytes(w.dataFolder()), before);
    EXPECT_EQ(readFile(w.iniPath()), iniBefore);
    EXPECT_EQ(readFile(w.registerPath()), registerBefore);
  }
}

}  // namespace
}  // namespace veltra::test
