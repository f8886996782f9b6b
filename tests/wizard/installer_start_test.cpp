// The installer's start: the fresh start that lists every set, the
// failures of the start-up checks (each with its box, result and no crash),
// Cancel and Help before any installation.
#include <gtest/gtest.h>

#include <functional>

#include "installer_fixture.h"

namespace veltra::test {
namespace {

using wizard::Answer;
using wizard::Installer;

// Builds the installer by hand instead of through startAndSearch, so that the window can be
// checked between start() and the first timer tick.
TEST_F(InstallerTest, FreshStartListsEverySetWithItsBlocks) {
  Workstation w(dist().distribution);
  installer = std::make_unique<Installer>(loop, ui, wizard::InstallerOptions{w.program(), ""});
  installer->start();
  ASSERT_FALSE(ui.result);
  EXPECT_EQ(ui.status(), text(wizard::kTextStarting));
  // The needed space depends on the current set, and there is none yet, so the line shows "?".
  EXPECT_EQ(ui.lines[wizard::kLineSpace], wizard::formatText(wizard::kTextSpaceNeededText, "?"));
  EXPECT_FALSE(ui.nextEnabled);
  EXPECT_FALSE(ui.treeEnabled);
  EXPECT_TRUE(ui.nextDefault);
  EXPECT_EQ(ui.helpContext, 60);
  EXPECT_EQ(loop.timerPeriod(Installer::kSearchTimer), 1000);
  EXPECT_TRUE(ui.items.empty()) << "nothing is searched before the first tick";

  ASSERT_TRUE(loop.fireTimer(Installer::kSearchTimer));
  // The timer serves one tick only; left running, it would start the search again every 1000 ms.
  EXPECT_FALSE(loop.timerActive(Installer::kSearchTimer));
  EXPECT_EQ(ui.status(), text(wizard::kTextSearching));
  // The tick only sets the status and posts the search, which is why the "searching" text could be
  // read before this call.
  loop.processPending();

  ASSERT_EQ(ui.roots(), (std::vector<int>{0, 1000, 2000}));
  for (size_t s = 0; s < 3; ++s) {
    const distgen::BaseSummary& set = dist().sets[s];
    int root = setNumber(s) * 1000;
    // Stops before tree items are looked up under a negative id.
    ASSERT_GE(root, 0);
    EXPECT_EQ(ui.item(root)->text, cp1251(set.title));
    std::vector<const ScriptedUi::Item*> blocks = ui.children(root);
    ASSERT_EQ(blocks.size(), set.segments.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
      // The item's data carries both set and block: the third block of set number 2 is 2000 + 2 +
      // 1 = 2003.
      EXPECT_EQ(blocks[b]->data, root + int(b) + 1);
      EXPECT_EQ(blocks[b]->image, TreeImage::kBlockOn);
      EXPECT_FALSE(blocks[b]->text.empty());
    }
  }
  // The first set is current and selected, the others not.
  size_t firstIndex = 0;
  while (setNumber(firstIndex) != 0) ++firstIndex;
  // The generator's index and the tree number of a set can differ, so the set numbered 0 is looked
  // up rather than taken as sets[0]. The roots checked above ensure that the number 0 exists.
  const distgen::BaseSummary& first = dist().sets[firstIndex];
  EXPECT_EQ(ui.selected, 0);
  EXPECT_EQ(ui.item(0)->image, TreeImage::kSetAll);
  EXPECT_EQ(ui.item(1000)->image, TreeImage::kSet);
  EXPECT_EQ(ui.status(), text(wizard::kTextChooseSet));
  EXPECT_EQ(ui.lines[wizard::kLineSet], wizard::formatText(wizard::kTextWillInstall, cp1251(first.title)));
  // Compares just the first 20 characters of the text, because the amount that follows depends on
  // the set; rfind with position 0 tests for a prefix.
  EXPECT_EQ(ui.lines[wizard::kLineSpace].rfind(wizard::formatText(wizard::kTextSpaceNeeded, 0).substr(0, 20), 0), 0u);
  EXPECT_TRUE(ui.nextEnabled);
  EXPECT_TRUE(ui.treeEnabled);
  EXPECT_EQ(platform::baseName(installer->sourceBaseName()), platform::baseName(first.path));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.beeps.empty());

  // Choosing another set moves the current mark.
  installer->onSelectionChanged(2003);
  // 2003 is a block, not a root: 2003 / 1000 gives set 2, so selecting a block makes its set
  // current and takes the mark from set 0.
  EXPECT_EQ(ui.item(0)->image, TreeImage::kSet);
  EXPECT_EQ(ui.item(2000)->image, TreeImage::kSetAll);
  EXPECT_EQ(ui.status(), text(wizard::kTextChooseBlocks));
  EXPECT_EQ(installer->currentSet(), 2);
  EXPECT_EQ(installer->sourceBaseName(), installer->sets().at(2)->path());
}

// Each start-up failure: what is broken, the box and the result.
struct StartFailure {
  const char* name;
  // Runs on a complete workstation before the installer starts, so each case has a single cause of
  // failure.
  std::function<void(Workstation&)> breakIt;
  std::string commandLine;
  // A function because some texts contain the workstation's program folder, known only inside the
  // test.
  std::function<std::string(Workstation&)> boxText;
  std::string caption;
  int result;
  // Beeping cases expect two 1000 tones, the others none.
  bool beeps;
};

class StartFailureTest : public InstallerTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ShowsItsBoxAndCloses) {
  const StartFailure& c = GetParam();
  Workstation w(dist().distribution);
  c.breakIt(w);
  startAndSearch(w, c.commandLine);
  // Has to be fatal, as the next line dereferences the result.
  ASSERT_TRUE(ui.result) << c.name;
  EXPECT_EQ(*ui.result, c.result);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, c.boxText(w));
  EXPECT_EQ(ui.boxes[0].caption, c.caption);
  EXPECT_EQ(ui.tones(1000), c.beeps ? 2 : 0);
  // A failed start must leave no timer behind, or a later tick would search after the installer
  // has closed.
  EXPECT_FALSE(loop.timerActive(Installer::kSearchTimer));
  EXPECT_TRUE(ui.items.empty());
}

// Takes no workstation, unlike the text helpers below, because captions are evaluated while the
// cases are built, before any test body runs.
std::string critical() { return wizard::text(wizard::kTextCritical); }
std::string badModule(Workstation& w) { return w.programFolder() + "\\Kolvane32.exe"; }
std::string noIni(Workstation&) { return wizard::text(wizard::kTextNoIni); }
std::string damaged(Workstation&) { return wizard::kRegisterDamaged; }

INSTANTIATE_TEST_SUITE_P(
    Start, StartFailureTest,
    ::testing::Values(
        StartFailure{"no veltra.ini", [](Workstation& w) { fs::remove(w.iniPath()); }, "", noIni, critical(), -1,
                     true},
        StartFailure{"veltra.ini a folder",
                     [](Workstation& w) {
                       // The file has to go first, since a folder cannot be created under a name
                       // that is taken. The path then exists but cannot be read as a file.
                       fs::remove(w.iniPath());
                       fs::create_directory(w.iniPath());
                     },
                     "", noIni, critical(), -1, true},
        StartFailure{"no bases.org", [](Workstation& w) { fs::remove(w.registerPath()); }, "", damaged, critical(),
                     -1, true},
        StartFailure{"bases.org of 512 bytes", [](Workstation& w) { writeFile(w.registerPath(), std::string(512, 'x')); },
                     "", damaged, critical(), -1, true},
        StartFailure{"bases.org of noise",
                     [](Workstation& w) {
                       // The noise comes from a formula, so each run gets the same bytes,
                       // beginning 13, 151, 38. At 3000 bytes it also differs from the 512-byte
                       // case in length.
                       std::string noise(3000, '\0');
                       for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
                       writeFile(w.registerPath(), noise);
                     },
                     "", damaged, critical(), -1, true},
        StartFailure{"installed set whose name leaves the data folder",
                     [](Workstation& w) { w.recordInstalledSet("..\\..\\x", {1, 2}); }, "", damaged, critical(), -1,
                     true},
        StartFailure{"no version.rps", [](Workstation& w) { fs::remove(w.versionPath()); }, "", badModule,
                     wizard::kBadModuleCaption, -1, false},
        StartFailure{"version.rps of noise", [](Workstation& w) { writeFile(w.versionPath(), "VVCF2000\x15"); }, "",
                     badModule, wizard::kBadModuleCaption, -1, false},
        StartFailure{"version.rps of another build",
                     [](Workstation& w) {
                       // Starts from the installer's own stamp and changes the build time alone,
                       // so a refusal can come only from that field.
                       support::ModuleStamp other = support::installerStamp();
                       other.buildTime = "12:27:07";
                       // A failure here leaves just this lambda: it is recorded, but the test body
                       // goes on and starts the installer.
                       ASSERT_EQ(support::writeRegistry(w.versionPath(), other, "VINSTALL"), 0);
                     },
                     "", badModule, wizard::kBadModuleCaption, -1, false},
        StartFailure{"-z records the stamp", [](Workstation&) {}, "-z",
                     [](Workstation&) { return std::string(wizard::kReExecuteText); }, wizard::kReExecuteCaption, 5,
                     false}),
    [](const auto& info) {
      // Turns "-z records the stamp" into "_z_records_the_stamp", as test names take no spaces or
      // punctuation. Two cases must not become equal this way.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// "vinstall" has no separator and so no folder to work from. start() refuses it at once, without a
// timer tick, and no workstation is needed.
TEST_F(InstallerTest, AProgramPathWithoutAFolderIsRefused) {
  installer = std::make_unique<Installer>(loop, ui, wizard::InstallerOptions{"vinstall", ""});
  installer->start();
  EXPECT_EQ(ui.result, -1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "vinstall");
  EXPECT_EQ(ui.boxes[0].caption, wizard::kBadFolderCaption);
}

TEST_F(InstallerTest, AProgramFolderThatCannotBeEnteredIsRefused) {
  // This path does have a folder part, so it passes the check of the previous test and fails only
  // on entering the folder, which does not exist.
  const std::string program = dist().distribution + "/no-such-folder/vinstall";
  installer = std::make_unique<Installer>(loop, ui, wizard::InstallerOptions{program, ""});
  installer->start();
  EXPECT_EQ(ui.result, -1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, program);
  EXPECT_EQ(ui.boxes[0].caption, wizard::kCantChangeFolderCaption);
  // The result -1 is shared by many endings; the outcome tells them apart.
  EXPECT_EQ(installer->outcome(), wizard::Outcome::kBadFolder);
}

TEST_F(InstallerTest, NoiseInVeltraIniFindsNoDistribution) {
  Workstation w(dist().distribution);
  // The explicit length of 24 is needed because the text begins with a zero byte; built from the
  // bare literal, the string would be empty.
  writeFile(w.iniPath(), std::string("\0[Setup\xff\r\nSource\r\n=[]==\n", 24));
  startAndSearch(w);
  // An unreadable entry is not a start-up failure like a missing file: the installer starts, has
  // no usable source folder and ends in the search's dialog.
  ASSERT_EQ(ui.attentions.size(), 1u);
  EXPECT_EQ(ui.attentions[0], text(wizard::kTextNoDistribution));
  EXPECT_EQ(ui.result, -1);
}

TEST_F(InstallerTest, CancelAsksBeforeClosing) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  // Answers are used in order: the first onCancel gets No and keeps the installer open, the second
  // gets Yes and closes it.
  ui.answers = {Answer::kNo, Answer::kYes};
  installer->onCancel();
  EXPECT_FALSE(ui.result);
  // Counted before the second onCancel, which asks again and adds another box.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, text(wizard::kTextCancelQuestion));
  EXPECT_EQ(ui.boxes[0].caption, text(wizard::kTextCancelCaption));
  EXPECT_EQ(ui.boxes[0].buttons, wizard::Buttons::kYesNo);
  // No is the default button, so a hasty Enter does not end the installation.
  EXPECT_TRUE(ui.boxes[0].defaultNo);
  installer->onCancel();
  EXPECT_EQ(ui.result, -1);
  EXPECT_EQ(ui.helpClosed, 1);
  // Input after the end changes nothing.
  installer->onToggle(1, true);
  EXPECT_EQ(ui.item(1)->image, TreeImage::kBlockOn);
  EXPECT_EQ(ui.finishCalls, 1);
}

TEST_F(InstallerTest, HelpOpensAtTheStepsContextOnceAnItemWasSelected) {
  Workstation w(dist().distribution);
  installer = std::make_unique<Installer>(loop, ui, wizard::InstallerOptions{w.program(), ""});
  installer->start();
  installer->onHelp();
  // Nothing is selected before the search, so the request is dropped and not kept for later; the
  // count of 1 below confirms it.
  EXPECT_TRUE(ui.helpShown.empty());
  loop.fireTimer(Installer::kSearchTimer);
  loop.processPending();
  installer->onHelp();
  // The search selected the first set itself, which is enough for Help to open without a click.
  ASSERT_EQ(ui.helpShown.size(), 1u);
  EXPECT_EQ(ui.helpShown[0].first, w.programFolder() + "\\KOLVN32.HLP");
  EXPECT_EQ(ui.helpShown[0].second, 60);
}

// Open descriptors of files under `folder`.
int openFilesUnder(const std::string& folder) {
  // Each entry of /proc/self/fd is a link to what a descriptor has open, so this works on Linux
  // only. The links hold resolved paths, so the folder is made canonical before the prefixes are
  // compared. A descriptor whose link cannot be read is skipped.
  int n = 0;
  std::error_code ec;
  std::string root = fs::weakly_canonical(folder, ec).string();
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    fs::path target = fs::read_symlink(e.path(), linkError);
    if (!linkError && target.string().rfind(root, 0) == 0) ++n;
  }
  return n;
}

TEST_F(InstallerTest, TearDownClosesEveryBase) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  // Three sets must be loaded first, or the final count of 0 would prove nothing.
  ASSERT_EQ(installer->sets().count(), 3);
  // At least three open files for each of the three sets, 3 * 3 = 9.
  EXPECT_GE(openFilesUnder(dist().dataFolder), 9);
  installer.reset();
  // Destroying the installer must release every descriptor, including those of sets that were
  // never current.
  EXPECT_EQ(openFilesUnder(dist().dataFolder), 0);
}

}  // namespace
}  // namespace veltra::test
