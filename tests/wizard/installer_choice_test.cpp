// Choosing blocks: toggles with the combination they name (or text 125),
// the refusals of an empty choice (109) and of a set whose files are not all
// here (111) with their 3-second pause and undo, and the space lines of
// unpacked, packed and update installations.
#include <gtest/gtest.h>

#include "installer_fixture.h"
#include "storage/files/paged_file.h"

namespace veltra::test {
namespace {

using wizard::Installer;

// One set of three blocks 1, 2 and 4 (weight = id, total 7) whose
// combinations leave 6 uncovered and overlap at 5, where the later record
// must win. The set title is Cyrillic in cp866 ("Мин").
class ChoiceTest : public InstallerTest {
 protected:
  void SetUp() override {
    w_ = std::make_unique<Workstation>("");
    path_ = copySet(dist().sets[0].path, w_->file("dist/data"), "SMALL");
    rewriteAux(path_, {{"Here", hereStream({1, 2, 4})},
                       {"Base", baseStream({1, 2, 4}, "\x8c\xa8\xad")},
                       {"Comp", compStream({{1, 3, "Small", "SMALL"},
                                            {4, 5, "Mid", "MID"},
                                            {5, 5, "Mid+", "MIDPLUS"},
                                            {7, 7, "Full", "FULL"}})}});
    w_->setSource(w_->file("dist"));
    startAndSearch(*w_);
    ASSERT_EQ(ui.roots(), std::vector<int>{0});
  }

  std::unique_ptr<Workstation> w_;
  std::string path_;
};

TEST_F(ChoiceTest, TogglesShowTheCombinationOfTheChosenWeights) {
  EXPECT_EQ(ui.item(0)->text, "\xcc\xe8\xed") << "the title in cp1251";
  struct Case {
    std::vector<int> toggles;  // item data, in order
    std::string title;         // what the root and line 1015 show
    bool next;
    TreeImage root;
  };
  const std::string none = text(wizard::kTextNoSuchSet);
  for (const Case& c : {
           Case{{3}, "Small", true, TreeImage::kSetSome},        // 1 + 2 = 3
           Case{{1}, none, false, TreeImage::kSetSome},          // 2 + 4 = 6: no record
           Case{{2}, "Mid+", true, TreeImage::kSetSome},         // 1 + 4 = 5: the last record holding it
           Case{{1, 2}, "Mid", true, TreeImage::kSetSome},       // 4
           Case{{3, 3}, "Full", true, TreeImage::kSetAll},       // all again
       }) {
    for (int data : c.toggles) installer->onToggle(data, true);
    EXPECT_EQ(ui.item(0)->text, c.title);
    EXPECT_EQ(ui.item(0)->image, c.root);
    EXPECT_EQ(ui.lines[wizard::kLineSet], wizard::formatText(wizard::kTextWillInstall, c.title));
    EXPECT_EQ(ui.nextEnabled, c.next);
    EXPECT_EQ(ui.lines[wizard::kLineSpace].find('?') != std::string::npos, c.root == TreeImage::kSetSome);
    EXPECT_FALSE(installer->refusing());
    // Back to every block chosen.
    for (int data : {1, 2, 3})
      if (ui.item(data)->image == TreeImage::kBlockOff) installer->onToggle(data, true);
  }
  // A root does not toggle.
  installer->onToggle(0, true);
  EXPECT_EQ(ui.item(0)->image, TreeImage::kSetAll);
}

TEST_F(ChoiceTest, TheLastChosenBlockIsRefusedAndComesBack) {
  for (bool fromKeyboard : {true, false}) {
    SCOPED_TRACE(fromKeyboard);
    installer->onToggle(1, true);
    installer->onToggle(2, true);  // 4 alone: "Mid"
    ASSERT_EQ(ui.item(0)->text, "Mid");
    ui.beeps.clear();
    installer->onSelectionChanged(3);
    installer->onToggle(3, fromKeyboard);

    EXPECT_TRUE(installer->refusing());
    EXPECT_EQ(ui.status(), text(wizard::kTextSetEmpty));
    EXPECT_FALSE(ui.nextEnabled);
    EXPECT_EQ(ui.selected, -1);
    EXPECT_EQ(ui.tones(1000), 2);
    EXPECT_EQ(loop.timerPeriod(Installer::kRefusalTimer), 3000);
    // Nothing else is taken meanwhile.
    installer->onToggle(1, true);
    EXPECT_EQ(ui.item(1)->image, TreeImage::kBlockOff);

    endRefusal();
    EXPECT_FALSE(installer->refusing());
    EXPECT_FALSE(loop.timerActive(Installer::kRefusalTimer));
    EXPECT_EQ(ui.beeps.back(), std::make_pair(1000, 500));
    EXPECT_EQ(ui.item(3)->image, TreeImage::kBlockOn);
    EXPECT_EQ(ui.item(0)->text, "Mid");
    EXPECT_EQ(ui.lines[wizard::kLineSet], wizard::formatText(wizard::kTextWillInstall, "Mid"));
    EXPECT_TRUE(ui.nextEnabled);
    EXPECT_EQ(ui.selected, fromKeyboard ? 3 : -1);
    EXPECT_EQ(ui.status(), text(fromKeyboard ? wizard::kTextChooseBlocks : wizard::kTextChooseSet));
    installer->onToggle(1, true);
    installer->onToggle(2, true);
  }
}

TEST_F(ChoiceTest, RefusalUndoesToWhatTheSetShowedBefore) {
  // {2, 4} names no combination: Next stays off after a refused toggle.
  installer->onToggle(1, true);
  ASSERT_FALSE(ui.nextEnabled);
  fs::remove(path_ + ".key");
  installer->onToggle(2, true);
  EXPECT_EQ(ui.status(), text(wizard::kTextMultiDisk));
  endRefusal();
  EXPECT_EQ(ui.item(2)->image, TreeImage::kBlockOn);
  EXPECT_EQ(ui.item(0)->text, text(wizard::kTextNoSuchSet));
  EXPECT_FALSE(ui.nextEnabled);
}

TEST_F(ChoiceTest, ASetWithAMissingFileRefusesEveryToggle) {
  fs::remove(path_ + ".str");
  installer->onToggle(1, false);
  EXPECT_TRUE(installer->refusing());
  EXPECT_EQ(ui.status(), text(wizard::kTextMultiDisk));
  installer->onNext();
  EXPECT_FALSE(installer->nextPressed());
  endRefusal();
  EXPECT_EQ(ui.item(1)->image, TreeImage::kBlockOn);
  EXPECT_EQ(ui.item(0)->image, TreeImage::kSetAll);
  EXPECT_EQ(ui.lines[wizard::kLineSpace].find('?'), std::string::npos);
  EXPECT_TRUE(ui.nextEnabled);
}

// The KiB of a set's three files, packed (as on disk) or unpacked.
int setMb(const std::string& path, bool unpacked) {
  int64_t kb = 0;
  for (const char* ext : {".ndt", ".key", ".str"}) {
    storage::PagedFile f(path + ext, platform::kReadOnly);
    kb += f.sizeInKb(unpacked);
  }
  return int(kb / 1024);
}

TEST_F(InstallerTest, SpaceLinesOfPackedAndUnpackedSetsAndOfUpdates) {
  Workstation w("");
  std::string plain = copySet(dist().sets[0].path, w.file("dist/data"), "A");
  std::string packed = copySet(dist().sets[1].path, w.file("dist/data"), "B");
  for (const char* ext : {".key", ".str"}) {
    storage::PagedFile f(packed + ext, platform::kReadWrite);
    ASSERT_EQ(f.pack(f.pageCount()), 0);
    ASSERT_EQ(f.close(), 0);
  }
  w.setSource(w.file("dist"));
  startAndSearch(w);
  ASSERT_EQ(ui.roots(), (std::vector<int>{0, 1000}));
  EXPECT_EQ(ui.lines[wizard::kLineSpace], wizard::formatText(wizard::kTextSpaceNeeded, setMb(plain, false)));
  installer->onSelectionChanged(1000);
  EXPECT_EQ(ui.lines[wizard::kLineSpace],
            wizard::formatText(wizard::kTextSpaceNeededPacked, setMb(packed, false), setMb(packed, true)));

  // An update subtracts the installed base's three files (2 MiB here).
  installer.reset();
  ui = ScriptedUi();
  const auto& segments = dist().sets[0].segments;
  w.recordInstalledSet("OLD", std::vector<int>(segments.begin(), segments.end()));
  for (const char* ext : {".ndt", ".key", ".str"}) {
    std::string file = w.file("Data/OLD") + ext;
    writeFile(file, "");
    fs::resize_file(file, 700 * 1024);
  }
  startAndSearch(w);
  ASSERT_EQ(ui.roots(), std::vector<int>{0});
  EXPECT_EQ(ui.lines[wizard::kLineSpace], wizard::formatText(wizard::kTextSpaceNeeded, setMb(plain, false) - 2));
}

}  // namespace
}  // namespace veltra::test
