// The file work at the ends of a run: the journal on disk, the roll-back of
// a run cut short at any point of the split's renames and writes (each
// state the split can leave), the completion, both repeated after a crash
// inside them, and the start that finds such a journal.
#include <gtest/gtest.h>

#include <functional>

#include "installer_fixture.h"
#include "splitter/target_lock.h"
#include "wizard/base_files.h"
#include "wizard/data_lock.h"
#include "wizard/install_journal.h"
#include "wizard/install_steps.h"
#include "wizard/profile_file.h"

namespace veltra::test {
namespace {

using wizard::InstallJournal;

TEST(BaseFilesTest, ListsTheBaseAndItsBackupsAndNothingElse) {
  TempDir dir;
  for (const char* name : {"LAW.ndt", "law.KEY", "LAW.str", "LAW.blb", "LAW.nd0", "LAW.ke9", "LAW.s0Z", "LAW!ndt",
                           "LAW!NDA", "LAW.LCK", "LAW.lst", "LAW.ndt.~12.0", "LAWS.ndt", "OTHER.ndt", "LAW!txt"})
    writeFile(dir.file(name), name);
  auto names = [](const std::vector<wizard::BaseFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(std::string(platform::baseName(f.path)) + "/" + f.extension);
    return out;
  };
  EXPECT_EQ(names(wizard::baseFiles(dir.path(), "LAW")),
            (std::vector<std::string>{"LAW.blb/blb", "LAW.ke9/ke9", "LAW.nd0/nd0", "LAW.ndt/ndt", "LAW.s0Z/s0Z",
                                      "LAW.str/str", "law.KEY/KEY"}));
  EXPECT_EQ(names(wizard::backupFiles(dir.path(), "law")), (std::vector<std::string>{"LAW!NDA/NDA", "LAW!ndt/ndt"}));
  EXPECT_EQ(platform::baseName(wizard::restoredPath(wizard::backupFiles(dir.path(), "LAW")[0])), "LAW.nda");
  EXPECT_TRUE(wizard::baseFiles(dir.file("missing"), "LAW").empty());
}

TEST(JournalTest, RoundTripsAndRefusesDamage) {
  TempDir dir;
  std::string path = dir.file("veltra.run");
  InstallJournal j;
  EXPECT_EQ(wizard::readJournal(path, j), wizard::kJournalMissing);
  j.state = InstallJournal::State::kCommitted;
  j.target = "\\tmp\\x\\Data\\LAW";
  j.setsFolder = "/dist/veltra4x";
  j.kind = 7;
  j.primaryValue = 65535;
  j.segments = {1, 2, 40};
  j.dataLocked = true;
  j.savedData = "\\Data";
  j.lockFile = "\\tmp\\x\\Data\\LAW.LCK";
  j.deleteBackups = true;
  j.oldFiles["ndt"] = {2049, 123456789012ull};
  j.oldFiles["nd0"] = {1, 2};
  ASSERT_TRUE(wizard::writeJournal(path, j));
  InstallJournal back;
  ASSERT_EQ(wizard::readJournal(path, back), wizard::kJournalRead);
  EXPECT_EQ(back.state, j.state);
  EXPECT_EQ(back.target, j.target);
  EXPECT_EQ(back.setsFolder, j.setsFolder);
  EXPECT_EQ(back.kind, 7);
  EXPECT_EQ(back.primaryValue, 65535);
  EXPECT_EQ(back.segments, j.segments);
  EXPECT_TRUE(back.dataLocked);
  EXPECT_EQ(back.savedData, j.savedData);
  EXPECT_EQ(back.lockFile, j.lockFile);
  EXPECT_TRUE(back.deleteBackups);
  EXPECT_EQ(back.oldFiles, j.oldFiles);

  const std::string good = readFile(path);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  for (const std::string& damaged : {
           replaced("State=committed", "State=done"),
           replaced("State=committed", ""),
           replaced("Kind=7", "Kind=70000"),
           replaced("Segments=1 2 40", "Segments=1 x"),
           replaced("DataLocked=1", "DataLocked=yes"),
           replaced("Backups=delete", "Backups="),
           replaced("Target=\\tmp\\x\\Data\\LAW", "Target=\\tmp\\x\\Data\\.."),
           replaced("Old.nd0=1:2", "Old.txt=1:2"),
           replaced("Old.nd0=1:2", "Old.nd0=1-2"),
           std::string("\0\xff[Install]\nState", 18),
       }) {
    writeFile(path, damaged);
    EXPECT_EQ(wizard::readJournal(path, back), wizard::kJournalDamaged) << damaged;
  }
}

// A workstation with an installed base LAW (a copy of a generated set, with
// a volume file and external objects) and a journal of an update to it.
class StepsTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(dir_.file("Data"));
    copySet(generatedDistribution().sets[0].path, dir_.file("Data"), "LAW");
    writeFile(dir_.file("Data/LAW.nd0"), "an old volume");
    writeFile(dir_.file("Data/LAW.lst"), "not a base file");
    writeFile(dir_.file("veltra.ini"), "[Setup]\r\nSource=/old\r\n[Environment]\r\nData=**LOCKED**\r\n");
    fs::copy_file(generatedDistribution().registerPath, dir_.file("bases.org"));
    files_ = {dir_.file("veltra.ini"), dir_.file("bases.org"), dir_.file("veltra.run")};
    journal_.target = dir_.file("Data") + "\\LAW";
    journal_.setsFolder = "/dist";
    journal_.kind = 1;
    journal_.primaryValue = 3;
    journal_.segments = {1, 2, 3};
    journal_.dataLocked = true;
    journal_.savedData = "\\Data";
    journal_.lockFile = wizard::lockFilePath(journal_.target);
    wizard::noteOldFiles(journal_);
    original_ = folderBytes(dir_.file("Data"));
    ASSERT_TRUE(wizard::createLockFile(journal_.lockFile));
    ASSERT_TRUE(wizard::writeJournal(files_.journal, journal_));
  }

  std::string data(const std::string& name) { return dir_.file("Data/" + name); }
  void backUp(const char* extension) {
    ASSERT_TRUE(platform::renameFile(data(std::string("LAW.") + extension), data(std::string("LAW!") + extension)));
  }
  std::string dataEntry() { return wizard::readProfileString(files_.ini, "Environment", "Data", "", 100); }

  TempDir dir_;
  wizard::WorkstationFiles files_;
  InstallJournal journal_;
  std::map<std::string, std::string> original_;
};

// Each state a split can leave the target's folder in, from untouched to
// every old file backed up and the new base half written.
struct CutShort {
  const char* name;
  std::function<void(StepsTest&)> leave;
};

class RollBackTest : public StepsTest, public ::testing::WithParamInterface<CutShort> {};

TEST_P(RollBackTest, LeavesTheInstalledBaseAsItWas) {
  GetParam().leave(*this);
  ASSERT_TRUE(wizard::rollBackRun(files_, journal_));
  EXPECT_EQ(folderBytes(dir_.file("Data")), original_);
  EXPECT_EQ(dataEntry(), "\\Data");
  EXPECT_FALSE(fs::exists(files_.journal));
  // Once more, as a start after a crash inside the roll-back would.
  ASSERT_TRUE(wizard::rollBackRun(files_, journal_));
  EXPECT_EQ(folderBytes(dir_.file("Data")), original_);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RollBackTest,
    ::testing::Values(
        CutShort{"untouched", [](StepsTest&) {}},
        CutShort{"two files backed up",
                 [](StepsTest& t) {
                   t.backUp("ndt");
                   t.backUp("key");
                 }},
        CutShort{"all backed up",
                 [](StepsTest& t) {
                   for (const char* e : {"ndt", "key", "str", "blb", "nd0"}) t.backUp(e);
                 }},
        CutShort{"all backed up, new base half written",
                 [](StepsTest& t) {
                   for (const char* e : {"ndt", "key", "str", "blb", "nd0"}) t.backUp(e);
                   for (const char* e : {"LAW.ndt", "LAW.key", "LAW.nd1", "LAW.NDA"}) writeFile(t.data(e), "new");
                 }},
        CutShort{"restored halfway by an earlier roll-back",
                 [](StepsTest& t) {
                   for (const char* e : {"ndt", "key", "str"}) t.backUp(e);
                   ASSERT_TRUE(platform::renameFile(t.data("LAW!key"), t.data("LAW.key")));
                 }}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(StepsTest, CompletionRecordsTheBaseAndDeletesTheBackupsWhenAsked) {
  for (bool deleteBackups : {false, true}) {
    SCOPED_TRACE(deleteBackups);
    for (const char* e : {"ndt", "key", "str"}) {
      writeFile(data(std::string("LAW!") + e), "old");
    }
    journal_.state = InstallJournal::State::kCommitted;
    journal_.deleteBackups = deleteBackups;
    ASSERT_TRUE(wizard::writeJournal(files_.journal, journal_));
    ASSERT_TRUE(wizard::completeRun(files_, journal_));
    // Twice: a start after a crash inside the completion repeats it.
    ASSERT_TRUE(wizard::completeRun(files_, journal_));
    wizard::InstalledSetRecord set;
    ASSERT_GT(wizard::readInstalledSet(files_.reg, set), 0);
    EXPECT_EQ(set.name, "LAW");
    EXPECT_EQ(set.segments, (std::vector<std::string>{"1", "2", "3"}));
    wizard::InstalledBaseRecord base;
    ASSERT_EQ(wizard::findBaseRecord(files_.reg, "LAW", base), wizard::kRegisterFound);
    EXPECT_EQ(base.ndtSize, fs::file_size(data("LAW.ndt")));
    EXPECT_EQ(base.primaryValue, 3);
    EXPECT_EQ(wizard::readProfileString(files_.ini, "Setup", "Source", "", 100), "/dist");
    EXPECT_EQ(dataEntry(), "\\Data");
    EXPECT_FALSE(fs::exists(journal_.lockFile));
    EXPECT_FALSE(fs::exists(files_.journal));
    EXPECT_EQ(wizard::backupFiles(dir_.file("Data"), "LAW").size(), deleteBackups ? 0u : 3u);
    EXPECT_TRUE(fs::exists(data("LAW.lst")));
  }
}

// A start that finds the journal of a killed run carries it out and says so.
class RecoveryTest : public InstallerTest {};

TEST_F(RecoveryTest, AStartRollsBackARunningJournalAndGoesOn) {
  Workstation w(dist().distribution);
  copySet(dist().sets[0].path, w.dataFolder(), "INST");
  w.recordInstalledSet("INST", {1, 2, 3});
  std::map<std::string, std::string> before = folderBytes(w.dataFolder());
  std::string reg = readFile(w.registerPath());
  // What a run killed in the middle of the split leaves.
  InstallJournal j;
  j.target = w.dataFolder() + "\\INST";
  j.dataLocked = true;
  j.savedData = "\\Data";
  j.lockFile = wizard::lockFilePath(j.target);
  j.segments = {1, 2, 3};
  wizard::noteOldFiles(j);
  ASSERT_TRUE(wizard::writeJournal(w.file(wizard::kJournalName), j));
  ASSERT_TRUE(wizard::createLockFile(j.lockFile));
  ASSERT_TRUE(wizard::writeProfileString(w.iniPath(), "Environment", "Data", wizard::kLockedData));
  for (const char* e : {"ndt", "key", "str", "blb"})
    fs::rename(w.dataFolder() + "/INST." + e, w.dataFolder() + "/INST!" + e);
  writeFile(w.dataFolder() + "/INST.ndt", "half a new base");
  // The killed split's lock file, which nobody holds any more.
  writeFile(w.dataFolder() + "/INST.split-lock", "");

  startAndSearch(w, "", [](wizard::InstallerOptions& o) { o.chooseOnUpdate = true; });
  EXPECT_EQ(installer->recoveryNote(), wizard::kRecoveredBack);
  EXPECT_NE(std::find(ui.statuses.begin(), ui.statuses.end(), std::string(wizard::kRecoveredBack)), ui.statuses.end());
  EXPECT_FALSE(ui.result);
  EXPECT_EQ(folderBytes(w.dataFolder()), before);
  EXPECT_EQ(readFile(w.registerPath()), reg);
  EXPECT_EQ(wizard::readProfileString(w.iniPath(), "Environment", "Data", "", 100), "\\Data");
  EXPECT_FALSE(fs::exists(w.file(wizard::kJournalName)));
  EXPECT_FALSE(ui.roots().empty()) << "the search goes on with the installed set";
}

TEST_F(RecoveryTest, AStartCompletesACommittedJournal) {
  Workstation w(dist().distribution);
  copySet(dist().sets[0].path, w.dataFolder(), "NEW");
  writeFile(w.dataFolder() + "/NEW!ndt", "the replaced base");
  InstallJournal j;
  j.state = InstallJournal::State::kCommitted;
  j.target = w.dataFolder() + "\\NEW";
  j.setsFolder = dist().distribution;
  j.kind = 1;
  j.segments = {1, 2};
  j.dataLocked = true;
  j.savedData = "\\Data";
  j.lockFile = wizard::lockFilePath(j.target);
  j.deleteBackups = true;
  ASSERT_TRUE(wizard::writeJournal(w.file(wizard::kJournalName), j));
  ASSERT_TRUE(wizard::writeProfileString(w.iniPath(), "Environment", "Data", wizard::kLockedData));
  startAndSearch(w, "", [](wizard::InstallerOptions& o) { o.chooseOnUpdate = true; });
  EXPECT_EQ(installer->recoveryNote(), wizard::kRecoveredForward);
  ASSERT_TRUE(installer->installedSet());
  EXPECT_EQ(installer->installedSet()->name, "NEW");
  EXPECT_FALSE(fs::exists(w.dataFolder() + "/NEW!ndt"));
  EXPECT_EQ(wizard::readProfileString(w.iniPath(), "Environment", "Data", "", 100), "\\Data");
  EXPECT_FALSE(fs::exists(w.file(wizard::kJournalName)));
}

// A journal that names a base outside the workstation's data folder (or a
// lock file that is not its base's) is not carried out: nothing there is
// deleted or renamed.
TEST_F(RecoveryTest, AJournalNamingFilesElsewhereStopsTheStart) {
  for (bool foreignLock : {false, true}) {
    SCOPED_TRACE(foreignLock);
    ui = ScriptedUi();
    Workstation w(dist().distribution);
    std::string elsewhere = w.file("elsewhere");
    fs::create_directories(elsewhere);
    writeFile(elsewhere + "/KEEP.ndt", "not the installer's");
    writeFile(elsewhere + "/KEEP!key", "not the installer's either");
    InstallJournal j;
    j.target = foreignLock ? w.dataFolder() + "/INST" : elsewhere + "/KEEP";
    j.lockFile = foreignLock ? elsewhere + "/KEEP.ndt" : wizard::lockFilePath(j.target);
    ASSERT_TRUE(wizard::writeJournal(w.file(wizard::kJournalName), j));
    std::map<std::string, std::string> before = folderBytes(elsewhere);
    startAndSearch(w);
    EXPECT_EQ(ui.result, -1);
    EXPECT_EQ(installer->outcome(), wizard::Outcome::kRecoveryFailed);
    EXPECT_EQ(folderBytes(elsewhere), before);
    EXPECT_TRUE(fs::exists(w.file(wizard::kJournalName)));
    installer.reset();
  }
}

// A start says it restored the installed base only when the files show
// it: here a file of that base is gone (nothing can bring it back), so the
// start reports that the run could not be undone instead.
TEST_F(RecoveryTest, ARollBackIsReportedOnlyWhenTheFilesShowIt) {
  Workstation w(dist().distribution);
  copySet(dist().sets[0].path, w.dataFolder(), "INST");
  w.recordInstalledSet("INST", {1, 2, 3});
  InstallJournal j;
  j.target = w.dataFolder() + "/INST";
  j.dataLocked = true;
  j.savedData = "\\Data";
  j.lockFile = wizard::lockFilePath(j.target);
  j.segments = {1, 2, 3};
  wizard::noteOldFiles(j);
  ASSERT_TRUE(wizard::writeJournal(w.file(wizard::kJournalName), j));
  ASSERT_TRUE(wizard::writeProfileString(w.iniPath(), "Environment", "Data", wizard::kLockedData));
  fs::remove(w.dataFolder() + "/INST.str");
  startAndSearch(w);
  EXPECT_EQ(ui.result, -1);
  EXPECT_EQ(installer->outcome(), wizard::Outcome::kRecoveryFailed);
  EXPECT_TRUE(installer->recoveryNote().empty());
  EXPECT_EQ(std::find(ui.statuses.begin(), ui.statuses.end(), std::string(wizard::kRecoveredBack)), ui.statuses.end());
  EXPECT_EQ(wizard::readProfileString(w.iniPath(), "Environment", "Data", "", 100), "\\Data");
}

// What killed processes leave goes at the next start once nothing can
// still use it: replaceFile's temporaries of the workstation's files (the
// start holds the installer lock), a split's scratch and lock files whose
// lock is free; a base a split still writes keeps its own. The start's own
// lock file goes when the installer does.
TEST_F(RecoveryTest, AStartRemovesWhatKilledProcessesLeft) {
  Workstation w(dist().distribution);
  const std::vector<std::string> left{w.file("veltra.run.~4242.0"), w.file("veltra.ini.~4242.1"),
                                      w.file("bases.org.~17.3"), w.dataFolder() + "/INST.spill-0123456789abcdef",
                                      w.dataFolder() + "/INST.split-lock"};
  const std::vector<std::string> kept{w.file("veltra.ini.~x.1"), w.file("notes.~1.2"),
                                      w.dataFolder() + "/BUSY.spill-0123456789abcdef", w.dataFolder() + "/INST.spill"};
  for (const std::string& f : left) writeFile(f, "");
  for (const std::string& f : kept) writeFile(f, "");
  splitter::TargetLock busy;
  ASSERT_EQ(busy.take(w.dataFolder() + "/BUSY"), splitter::TargetLock::kTaken);
  startAndSearch(w);
  EXPECT_FALSE(ui.result);
  for (const std::string& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(w.dataFolder() + "/BUSY.split-lock"));
  EXPECT_TRUE(fs::exists(w.file(wizard::kInstallerLockName)));
  installer.reset();
  EXPECT_FALSE(fs::exists(w.file(wizard::kInstallerLockName)));
}

TEST_F(RecoveryTest, ADamagedJournalStopsTheStart) {
  Workstation w(dist().distribution);
  writeFile(w.file(wizard::kJournalName), "[Install]\r\nState=half\r\n");
  startAndSearch(w);
  EXPECT_EQ(ui.result, -1);
  EXPECT_EQ(installer->outcome(), wizard::Outcome::kRecoveryFailed);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, wizard::kRecoveryFailed);
  EXPECT_TRUE(fs::exists(w.file(wizard::kJournalName))) << "left for the user";
}

}  // namespace
}  // namespace veltra::test
