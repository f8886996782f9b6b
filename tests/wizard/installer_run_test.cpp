// The installation run through the scripted face: fresh installations of a
// whole set and of a combination, updates, the wait for a workstation that
// holds the installed base, the cancel question answered both ways, the
// free-space question, failures (a full disk, a damaged source), and what
// each leaves in the register, veltra.ini and the data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "installer_fixture.h"
#include "support/workstation_client.h"
#include "storage/base/database.h"
#include "wizard/base_files.h"
#include "wizard/data_lock.h"
#include "wizard/install_journal.h"
#include "wizard/install_log.h"
#include "wizard/profile_file.h"

namespace veltra::test {
namespace {

using wizard::Answer;
using wizard::Installer;
using wizard::Outcome;

class RunTest : public InstallerTest {
 protected:
  // The installed base NAME: a copy of generated set `index` in Data/, and
  // the register's record of it with `ids`.
  void installBase(Workstation& w, const std::string& name, size_t index, const std::vector<int>& ids) {
    copySet(dist().sets[index].path, w.dataFolder(), name);
    w.recordInstalledSet(name, ids);
  }
  std::string profile(Workstation& w, const char* section, const char* key) {
    return wizard::readProfileString(w.iniPath(), section, key, "<none>", 1024);
  }
  // Runs until the installation has ended (completed, or the dialog closed).
  void runToEnd() {
    ASSERT_TRUE(runUntil([&] { return !installer->installing() && !installer->waitingForWorkstations(); }));
  }
  // What a successful run leaves besides the base: the register's records,
  // the ini entries, no lock file, no backups, no journal.
  void expectCompleted(Workstation& w, const std::string& name, const std::vector<int>& ids,
                       const std::string& dataEntry) {
    EXPECT_EQ(installer->outcome(), Outcome::kInstalled);
    EXPECT_EQ(ui.status(), text(wizard::kTextInstalled));
    EXPECT_EQ(ui.cancelText, text(wizard::kTextExit));
    EXPECT_EQ(ui.helpContext, Installer::kHelpDone);
    EXPECT_EQ(ui.lines[wizard::kLineSpace].rfind(wizard::formatText(wizard::kTextElapsed, 0, 1).substr(0, 20), 0), 0u);
    EXPECT_FALSE(ui.nextEnabled);
    EXPECT_FALSE(ui.result) << "the dialog waits for Exit";
    wizard::InstalledSetRecord record;
    ASSERT_GT(wizard::readInstalledSet(w.registerPath(), record), 0);
    EXPECT_EQ(record.name, name);
    EXPECT_EQ(record.kind, installer->primaryRecord().kind);
    std::vector<std::string> entries;
    if (ids.size() > 20)
      entries = {"0"};
    else
      for (int id : ids) entries.push_back(std::to_string(id));
    EXPECT_EQ(record.segments, entries);
    wizard::InstalledBaseRecord base;
    ASSERT_EQ(wizard::findBaseRecord(w.registerPath(), name, base), wizard::kRegisterFound);
    std::string target = w.dataFolder() + "/" + name;
    EXPECT_EQ(base.ndtSize, fs::file_size(target + ".ndt"));
    EXPECT_EQ(base.keySize, fs::file_size(target + ".key"));
    EXPECT_EQ(base.strSize, fs::file_size(target + ".str"));
    EXPECT_EQ(base.primaryValue, installer->primaryRecord().primaryValue);
    EXPECT_EQ(profile(w, "Environment", "Data"), dataEntry);
    EXPECT_EQ(profile(w, "Setup", "Source"), installer->distributionFolder());
    EXPECT_FALSE(fs::exists(target + ".LCK"));
    EXPECT_TRUE(wizard::backupFiles(w.dataFolder(), name).empty());
    EXPECT_FALSE(fs::exists(w.file(wizard::kJournalName)));
    auto db = storage::Database::open(target, platform::kReadOnly);
    EXPECT_EQ(db->check(), 1);
    installer->onCancel();  // "Exit"
    EXPECT_EQ(ui.result, wizard::kFinishDone);
  }
  // The segments "Here" of an installed base.
  static std::vector<int> baseSegments(const std::string& path) {
    auto db = storage::Database::open(path, platform::kReadOnly);
    std::vector<uint8_t> here = db->loadNamedStream("Here").value_or(std::vector<uint8_t>());
    std::vector<int> ids;
    for (size_t i = 0; i + 1 < here.size(); i += 2) ids.push_back(le16(here.data() + i));
    return ids;
  }
};

TEST_F(RunTest, FreshInstallationOfAWholeSetCopiesIt) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  const distgen::BaseSummary& set = dist().sets[0];
  installer->onSelectionChanged(setNumber(0) * 1000);
  installer->onNext();
  EXPECT_EQ(ui.helpContext, Installer::kHelpRunning);
  EXPECT_FALSE(ui.treeEnabled);
  EXPECT_TRUE(ui.progressShown);
  std::string name = fs::path(set.path).filename().string();
  EXPECT_EQ(installer->descriptionLine().substr(installer->descriptionLine().find('*')), "*: 1 2 3 4 5 6 7 8 33 34 40 41");
  runToEnd();
  std::vector<int> ids(set.segments.begin(), set.segments.end());
  expectCompleted(w, name, ids, "\\DATA");
  EXPECT_EQ(baseSegments(w.dataFolder() + "/" + name), ids);
}

TEST_F(RunTest, FreshInstallationOfACombinationSplitsTheChosenBlocks) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  int root = setNumber(0) * 1000;
  // Blocks 1, 2 and 3 (weights 8, 4, 2: the "Standard" combination).
  const std::vector<wizard::BlockEntry>& blocks = installer->sets().at(root / 1000)->blocks();
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].segment > 3) installer->onToggle(root + int(i) + 1, true);
  ASSERT_TRUE(ui.nextEnabled);
  const wizard::Combination* c = installer->sets().at(root / 1000)->findCombination(installer->sets().at(root / 1000)->tally().weightSum);
  ASSERT_NE(c, nullptr);
  installer->onNext();
  runToEnd();
  expectCompleted(w, c->target, {1, 2, 3}, "\\DATA");
  EXPECT_EQ(baseSegments(w.dataFolder() + "/" + c->target), (std::vector<int>{1, 2, 3}));
}

// One bar over the whole run: the split's passes, service documents and
// packing (or the whole set's copy), then the installer's own steps; it
// never goes back and ends full.
class ProgressBarTest : public RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgressBarTest, NeverGoesBackAndEndsFull) {
  const bool whole = GetParam();
  Workstation w(dist().distribution);
  startAndSearch(w);
  const int root = setNumber(0) * 1000;
  if (whole) {
    installer->onSelectionChanged(root);
  } else {
    const std::vector<wizard::BlockEntry>& blocks = installer->sets().at(root / 1000)->blocks();
    for (size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].segment > 3) installer->onToggle(root + int(i) + 1, true);
  }
  ui.progressHistory.clear();
  installer->onNext();
  runToEnd();
  ASSERT_EQ(installer->outcome(), Outcome::kInstalled);
  std::vector<int> shown;
  for (const auto& [high, position] : ui.progressHistory)
    if (high == 100) shown.push_back(position);
  ASSERT_GE(shown.size(), 2u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]) << "step " << i;
  EXPECT_EQ(shown.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressBarTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "WholeSet" : "Combination"; });

TEST_F(RunTest, UpdateKeepsTheRecordedBlocksAndLocksTheDataMeanwhile) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  std::vector<std::string> seen;  // the Data entry and the lock file while the run went
  startAndSearch(w);
  ASSERT_TRUE(installer->nextPressed()) << "the record leaves blocks out: Next runs at once";
  seen.push_back(profile(w, "Environment", "Data"));
  EXPECT_EQ(seen[0], wizard::kLockedData);
  EXPECT_TRUE(fs::exists(w.dataFolder() + "/INST.LCK"));
  EXPECT_TRUE(fs::exists(w.file(wizard::kJournalName)));
  runToEnd();
  expectCompleted(w, "INST", {1, 2, 3}, "\\Data");
  EXPECT_EQ(baseSegments(w.dataFolder() + "/INST"), (std::vector<int>{1, 2, 3}));
}

TEST_F(RunTest, UpdateWithEveryBlockChosenByTheFace) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  startAndSearch(w, "", [](wizard::InstallerOptions& o) { o.chooseOnUpdate = true; });
  ASSERT_FALSE(installer->nextPressed());
  EXPECT_TRUE(ui.treeEnabled);
  int root = setNumber(0) * 1000;
  for (const auto* item : ui.children(root))
    if (item->image == TreeImage::kBlockOff) installer->onToggle(item->data, true);
  EXPECT_EQ(ui.item(root)->image, TreeImage::kSetAll);
  installer->onNext();
  runToEnd();
  const distgen::BaseSummary& set = dist().sets[0];
  std::vector<int> ids(set.segments.begin(), set.segments.end());
  expectCompleted(w, "INST", ids, "\\Data");
  EXPECT_EQ(baseSegments(w.dataFolder() + "/INST"), ids);
}

TEST_F(RunTest, WaitsForTheWorkstationThenGoesOn) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  WorkstationClient client(w.dataFolder() + "/INST.ndt");
  ASSERT_TRUE(client.locked());
  startAndSearch(w);
  ASSERT_TRUE(installer->waitingForWorkstations());
  EXPECT_FALSE(ui.nextEnabled);
  EXPECT_EQ(ui.progressHigh, wizard::LockWait::kRangeHigh);
  ASSERT_TRUE(runUntil([&] { return ui.status() == text(wizard::kTextWaitingForWorkstations) && ui.progress >= 4000; }));
  EXPECT_EQ(profile(w, "Environment", "Data"), wizard::kLockedData);
  EXPECT_TRUE(fs::exists(w.dataFolder() + "/INST.LCK"));
  EXPECT_TRUE(installer->waitingForWorkstations());
  client.release();
  runToEnd();
  expectCompleted(w, "INST", {1, 2, 3}, "\\Data");
}

// What a run that ended without installing must leave: the installed base,
// the register and veltra.ini as they were, no lock file, no journal.
struct Before {
  std::map<std::string, std::string> data;
  std::string reg, ini;
};
Before snapshot(Workstation& w) { return Before{folderBytes(w.dataFolder()), readFile(w.registerPath()), readFile(w.iniPath())}; }
void expectUnchanged(Workstation& w, const Before& before) {
  EXPECT_EQ(folderBytes(w.dataFolder()), before.data);
  EXPECT_EQ(readFile(w.registerPath()), before.reg);
  EXPECT_EQ(readFile(w.iniPath()), before.ini);
  EXPECT_FALSE(fs::exists(w.file(wizard::kJournalName)));
}

TEST_F(RunTest, AWorkstationThatNeverLetsGoEndsWithText158) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  Before before = snapshot(w);
  WorkstationClient client(w.dataFolder() + "/INST.ndt");
  ASSERT_TRUE(client.locked());
  startAndSearch(w, "", [](wizard::InstallerOptions& o) { o.lockWaitSeconds = 1; });
  ASSERT_TRUE(runUntil([&] { return ui.result.has_value(); }));
  EXPECT_EQ(*ui.result, -1);
  EXPECT_EQ(installer->outcome(), Outcome::kLockNotReleased);
  EXPECT_EQ(ui.status(), text(wizard::kTextLockNotReleased));
  EXPECT_EQ(installer->failureText(), text(wizard::kTextLockNotReleased));
  expectUnchanged(w, before);
}

TEST_F(RunTest, CancelWhileWaitingRollsBack) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  Before before = snapshot(w);
  WorkstationClient client(w.dataFolder() + "/INST.ndt");
  startAndSearch(w);
  ASSERT_TRUE(installer->waitingForWorkstations());
  ui.answers = {Answer::kYes};
  installer->onCancel();
  EXPECT_EQ(ui.result, -1);
  EXPECT_EQ(installer->outcome(), Outcome::kCancelled);
  EXPECT_FALSE(installer->waitingForWorkstations());
  expectUnchanged(w, before);
}

TEST_F(RunTest, CancelAnsweredNoPausesTheSplitAndLetsItFinish) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  installer->onNext();
  ASSERT_TRUE(installer->installing());
  bool pausedWhileAsked = false;
  ui.onBox = [&](const ScriptedUi::Box& box) {
    if (box.text == text(wizard::kTextCancelQuestion)) pausedWhileAsked = installer->sink().paused();
  };
  ui.answers = {Answer::kNo};
  installer->onCancel();
  EXPECT_TRUE(pausedWhileAsked);
  EXPECT_FALSE(installer->sink().paused());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, text(wizard::kTextCancelCaption));
  EXPECT_TRUE(ui.boxes[0].defaultNo);
  runToEnd();
  EXPECT_EQ(installer->outcome(), Outcome::kInstalled);
}

TEST_F(RunTest, CancelAnsweredYesStopsTheSplitAndRollsBack) {
  Workstation w(dist().distribution);
  Before before = snapshot(w);
  startAndSearch(w);
  int root = setNumber(0) * 1000;
  installer->onToggle(root + 1, true);  // a split, not a copy
  installer->onNext();
  ASSERT_TRUE(installer->installing());
  ui.answers = {Answer::kYes};
  auto asked = std::chrono::steady_clock::now();
  installer->onCancel();
  ASSERT_TRUE(runUntil([&] { return ui.result.has_value(); }));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  RecordProperty("stop_seconds", std::to_string(seconds));
  EXPECT_EQ(*ui.result, -1);
  EXPECT_EQ(installer->outcome(), Outcome::kCancelled);
  EXPECT_EQ(ui.helpClosed, 1);
  EXPECT_EQ(ui.boxes.size(), 1u) << "a stop ends without a message";
  expectUnchanged(w, before);
}

// A window's question box runs its event loop, so the end of the run can
// arrive while the cancel question is open: a Yes then closes the dialog
// and leaves the completed installation as it is.
TEST_F(RunTest, ARunThatEndsWhileTheCancelQuestionIsOpenStaysInstalled) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  installer->onNext();
  ASSERT_TRUE(installer->installing());
  ui.onBox = [&](const ScriptedUi::Box& box) {
    if (box.text != text(wizard::kTextCancelQuestion)) return;
    installer->sink().resume();
    EXPECT_TRUE(runUntil([&] { return installer->outcome() == Outcome::kInstalled; }));
  };
  ui.answers = {Answer::kYes};
  installer->onCancel();
  EXPECT_EQ(installer->outcome(), Outcome::kInstalled);
  EXPECT_EQ(ui.result, wizard::kFinishDone);
  EXPECT_FALSE(fs::exists(w.file(wizard::kJournalName)));
}

// One set big enough (300 documents) to need a megabyte.
const distgen::DistributionSummary& largerDistribution() {
  static TempDir dir;
  static distgen::DistributionSummary summary;
  if (summary.sets.empty()) {
    distgen::DistributionOptions o;
    o.outDir = dir.file("dist");
    o.docs = 300;
    o.threads = 1;
    std::string error;
    if (distgen::generateDistribution(o, nullptr, &summary, &error) != distgen::kMkOk) ADD_FAILURE() << error;
  }
  return summary;
}

TEST_F(RunTest, TheSpaceQuestionComesOnceAndMayStop) {
  for (bool goOn : {true, false}) {
    SCOPED_TRACE(goOn);
    ui = ScriptedUi();
    Workstation w(largerDistribution().distribution);
    Before before = snapshot(w);
    startAndSearch(w, "", [](wizard::InstallerOptions& o) { o.freeSpace = [](const std::string&) { return 0; }; });
    // Stop at the space question, keep the installation, then decide.
    ui.answers = {Answer::kNo, Answer::kNo, goOn ? Answer::kYes : Answer::kNo, Answer::kYes};
    installer->onNext();
    ASSERT_GE(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[0].text, text(wizard::kTextMaybeNoSpace));
    EXPECT_EQ(ui.boxes[0].caption, text(wizard::kTextQuestionCaption));
    EXPECT_EQ(ui.boxes[1].text, text(wizard::kTextCancelQuestion));
    EXPECT_EQ(ui.boxes[2].text, text(wizard::kTextMaybeNoSpace));
    if (goOn) {
      runToEnd();
      EXPECT_EQ(installer->outcome(), Outcome::kInstalled);
      EXPECT_EQ(ui.boxes.size(), 3u) << "asked once";
    } else {
      EXPECT_EQ(ui.boxes.size(), 4u);
      EXPECT_EQ(ui.result, -1);
      EXPECT_EQ(installer->outcome(), Outcome::kCancelled);
      expectUnchanged(w, before);
    }
    installer.reset();
  }
}

class FailureTest : public RunTest {
 public:
  // The installation in a child whose files may not grow past `limit`
  // bytes (a full disk); the child's exit status is the outcome.
  int childInstall(Workstation& w, rlim_t limit, bool wholeSet) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit r{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &r);
      startAndSearch(w);
      if (!wholeSet) installer->onToggle(setNumber(0) * 1000 + 1, true);
      installer->onNext();
      runUntil([&] { return ui.result.has_value() || installer->outcome() == Outcome::kInstalled; }, 60);
      int code = int(installer->outcome());
      installer.reset();
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(FailureTest, AFullDiskOnAFreshInstallationLeavesNothing) {
  for (bool wholeSet : {true, false}) {
    SCOPED_TRACE(wholeSet);
    Workstation w(dist().distribution);
    Before before = snapshot(w);
    int outcome = childInstall(w, 100 * 1024, wholeSet);
    // A copy that runs out of room says so (153); a split fails (118).
    EXPECT_EQ(outcome, int(wholeSet ? Outcome::kNoSpace : Outcome::kFailed));
    expectUnchanged(w, before);
  }
}

// The split keeps the replaced base under backup names until the new one
// is complete, so a failed update gives the installed base back.
TEST_F(FailureTest, AFullDiskDuringAnUpdateLeavesTheInstalledBase) {
  for (bool wholeSet : {true, false}) {
    SCOPED_TRACE(wholeSet);
    Workstation w(dist().distribution);
    // Every block recorded: the update waits for Next, so the child can
    // install the whole set (a copy) or leave a block out (a split).
    const auto& all = dist().sets[0].segments;
    installBase(w, "INST", 0, std::vector<int>(all.begin(), all.end()));
    Before before = snapshot(w);
    int outcome = childInstall(w, 100 * 1024, wholeSet);
    EXPECT_EQ(outcome, int(wholeSet ? Outcome::kNoSpace : Outcome::kFailed));
    expectUnchanged(w, before);
  }
}

// A copy of the first set whose .key file holds noise in its middle third:
// it still opens and lists its blocks, but the split cannot read it.
std::string damagedSet(Workstation& w) {
  std::string path = copySet(generatedDistribution().sets[0].path, w.file("damaged/data"));
  std::fstream f(path + ".key", std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  std::string noise(size_t(size / 3), '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 11) % 253);
  f.seekp(size / 3);
  f.write(noise.data(), std::streamsize(noise.size()));
  return w.file("damaged");
}

TEST_F(FailureTest, ADamagedSourceFailsWithText118AndLeavesNothing) {
  Workstation w("");
  w.setSource(damagedSet(w));
  Before before = snapshot(w);
  startAndSearch(w);
  ASSERT_EQ(ui.roots().size(), 1u) << "the damage lies outside what the search reads";
  installer->onToggle(1, true);
  installer->onNext();
  ASSERT_TRUE(runUntil([&] { return ui.result.has_value() || !installer->installing(); }));
  EXPECT_EQ(*ui.result, -1);
  EXPECT_EQ(installer->outcome(), Outcome::kFailed);
  ASSERT_FALSE(ui.boxes.empty());
  // Text 118, and where the installation log is.
  EXPECT_EQ(ui.boxes.back().text,
            text(wizard::kTextFailure) + std::string("\n\nSee log file ") + w.file(wizard::kLogName) + ".");
  EXPECT_EQ(ui.boxes.back().caption, text(wizard::kTextCritical));
  EXPECT_EQ(ui.boxes.back().icon, wizard::Icon::kStop);
  EXPECT_GE(ui.tones(1000), 2);
  expectUnchanged(w, before);
}

TEST_F(FailureTest, ADamagedSourceLeavesTheInstalledBase) {
  Workstation w("");
  w.setSource(damagedSet(w));
  installBase(w, "INST", 0, {1, 2, 3});
  Before before = snapshot(w);
  startAndSearch(w);
  ASSERT_TRUE(runUntil([&] { return ui.result.has_value(); }));
  EXPECT_EQ(installer->outcome(), Outcome::kFailed);
  expectUnchanged(w, before);
}

TEST_F(FailureTest, CancelDuringAnUpdateLeavesTheInstalledBase) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  Before before = snapshot(w);
  ui.answers = {Answer::kYes};
  startAndSearch(w);
  ASSERT_TRUE(installer->installing());
  // Cancelled once the split has put the installed base aside; the end of
  // the run waits in the queue until the question is answered.
  auto setAside = [&] { return !wizard::backupFiles(w.dataFolder(), "INST").empty(); };
  ASSERT_TRUE(runUntil([&] { return setAside() || !installer->installing(); }));
  ASSERT_TRUE(setAside()) << "the split ended before it could be cancelled";
  installer->onCancel();
  ASSERT_TRUE(runUntil([&] { return ui.result.has_value(); }));
  EXPECT_EQ(installer->outcome(), Outcome::kCancelled);
  expectUnchanged(w, before);
}

TEST_F(RunTest, ClosingTheDialogDuringTheRunRollsBack) {
  Workstation w(dist().distribution);
  Before before = snapshot(w);
  startAndSearch(w);
  installer->onNext();
  ASSERT_TRUE(installer->installing());
  installer.reset();  // the tear-down stops the split and rolls back
  expectUnchanged(w, before);
}

TEST_F(RunTest, ClosingTheDialogWhileWaitingForAWorkstationRollsBack) {
  Workstation w(dist().distribution);
  installBase(w, "INST", 0, {1, 2, 3});
  Before before = snapshot(w);
  WorkstationClient client(w.dataFolder() + "/INST.ndt");
  ASSERT_TRUE(client.locked());
  startAndSearch(w);
  ASSERT_TRUE(installer->waitingForWorkstations());
  EXPECT_EQ(profile(w, "Environment", "Data"), wizard::kLockedData);
  installer.reset();  // the tear-down ends the wait and gives the data entry back
  expectUnchanged(w, before);
}

TEST_F(RunTest, AnotherInstallerOnTheWorkstationIsRefused) {
  Workstation w(dist().distribution);
  startAndSearch(w);
  ASSERT_FALSE(ui.result);
  wizard::QueueLoop otherLoop;
  ScriptedUi otherUi;
  wizard::Installer other(otherLoop, otherUi, wizard::InstallerOptions{w.program(), ""});
  other.start();
  EXPECT_EQ(otherUi.result, -1);
  EXPECT_EQ(other.outcome(), Outcome::kBusy);
  ASSERT_EQ(otherUi.boxes.size(), 1u);
  EXPECT_EQ(otherUi.boxes[0].text, wizard::kInstallerBusy);
}

}  // namespace
}  // namespace veltra::test
