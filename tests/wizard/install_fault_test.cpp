// An update under failing and dying file calls: the file layer's step hook
// fails the Nth call that changes a file (ENOSPC or EIO), or kills the
// process there, for every N an update makes (of steps alike by the
// dozen, a sample: see stepsToTry). After each run (and, for a
// kill, after one next start) the workstation must hold the old base or the
// new one, file for file, with the register and veltra.ini of that base,
// [Environment] Data unlocked, and no journal, backup, lock file or
// temporary file. A last test records the order of the syncs and renames
// of an update: every file of the new base is on the disk before the
// journal says the run is committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "installer_fixture.h"
#include "storage/base/base_check.h"
#include "wizard/base_files.h"
#include "wizard/install_journal.h"
#include "wizard/install_log.h"
#include "wizard/profile_file.h"

namespace veltra::test {
namespace {

using wizard::Outcome;

// What the hook does at step `at` (counted from 1 since it was set).
struct Fault {
  std::atomic<int> count{0};
  int at = 0;  // 0: never
  int error = 0;
  bool kill = false;
  bool record = false;
  std::mutex mutex;
  std::vector<std::pair<platform::FileStep, std::string>> steps;  // when recording
};
Fault fault;

std::string handlePath(platform::Handle h) {
  std::string link = "/proc/self/fd/" + std::to_string(h);
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

int onStep(const platform::FileStepCall& call) {
  const int n = ++fault.count;
  if (fault.record) {
    std::error_code ec;
    std::string path = call.handle != platform::kNoHandle
                           ? handlePath(call.handle)
                           : fs::weakly_canonical(platform::hostPath(call.step == platform::FileStep::kRename
                                                                         ? call.target
                                                                         : call.path),
                                                  ec)
                                 .string();
    std::lock_guard<std::mutex> lock(fault.mutex);
    fault.steps.emplace_back(call.step, std::move(path));
  }
  if (n != fault.at) return 0;
  if (fault.kill) ::kill(::getpid(), SIGKILL);
  return fault.error;
}

void watch(int at, int error, bool kill) {
  fault.count = 0;
  fault.at = at;
  fault.error = error;
  fault.kill = kill;
  platform::setFileStepHook(&onStep);
}
void unwatch() { platform::setFileStepHook(nullptr); }

// The workstation's files that tell which base it holds.
struct State {
  std::map<std::string, std::string> data;  // Data/ file by file
  std::string reg, ini;
  bool operator==(const State&) const = default;
};

class FaultTest : public InstallerTest {
 protected:
  void SetUp() override {
    // The same bytes on every run, so that "the new base" is one base.
    ::setenv("SOURCE_DATE_EPOCH", "1010000000", 1);
    w_ = std::make_unique<Workstation>(dist().distribution);
    copySet(dist().sets[0].path, w_->dataFolder(), "INST");
    w_->recordInstalledSet("INST", {1, 2, 3});
    old_ = state();
  }
  void TearDown() override {
    unwatch();
    ::unsetenv("SOURCE_DATE_EPOCH");
  }

  // The split's lock file NAME.split-lock is no file of the base: a split
  // reuses one that is left, and a start removes it.
  State state() const {
    State s{folderBytes(w_->dataFolder()), readFile(w_->registerPath()), readFile(w_->iniPath())};
    std::erase_if(s.data, [](const auto& e) { return e.first.ends_with(".split-lock"); });
    return s;
  }
  // Back to the installed base, with nothing else in the workstation.
  void restore() {
    fs::remove_all(w_->dataFolder());
    fs::create_directories(w_->dataFolder());
    for (const auto& [name, bytes] : old_.data) writeFile(w_->dataFolder() + "/" + name, bytes);
    writeFile(w_->registerPath(), old_.reg);
    writeFile(w_->iniPath(), old_.ini);
    for (const auto& e : fs::directory_iterator(w_->file("")))
      if (e.is_regular_file() && e.path().filename() != "version.rps" && e.path().filename() != "bases.org" &&
          e.path().filename() != "veltra.ini")
        fs::remove(e.path());
  }
  // An update with no fault, recording every file step it makes.
  Outcome recordedUpdate() {
    fault.steps.clear();
    fault.record = true;
    watch(0, 0, false);
    Outcome outcome = update();
    unwatch();
    fault.record = false;
    return outcome;
  }
  // An update: the record leaves blocks out, so the start runs it at once.
  Outcome update() {
    ui = ScriptedUi();
    startAndSearch(*w_);
    EXPECT_TRUE(runUntil([&] { return ui.result.has_value() || installer->outcome() == Outcome::kInstalled; }));
    Outcome outcome = installer->outcome();
    installer.reset();
    return outcome;
  }
  // A start that recovers whatever a killed run left (the start-up checks
  // do it, before the search), and installs nothing.
  void nextStart() {
    ui = ScriptedUi();
    wizard::InstallerOptions options;
    options.programPath = w_->program();
    options.chooseOnUpdate = true;
    installer = std::make_unique<wizard::Installer>(loop, ui, options);
    installer->start();
    EXPECT_FALSE(ui.result) << "the start failed";
    installer.reset();
  }
  // Whether the workstation holds the new base: its files by name, the
  // register's record of them, veltra.ini as the update leaves it, and a
  // sound base with the recorded blocks. (Its bytes are not compared: runs
  // in one process need not write the same bytes.)
  std::string notNew(const State& now) const {
    std::string out;
    for (const auto& [name, bytes] : now.data)
      if (!new_.data.count(name)) out += " Data/" + name + " is extra;";
    for (const auto& [name, bytes] : new_.data)
      if (!now.data.count(name)) out += " Data/" + name + " is missing;";
    if (now.ini != new_.ini) out += " veltra.ini is not the new one;";
    wizard::InstalledBaseRecord record;
    const std::string base = w_->dataFolder() + "/INST";
    if (wizard::findBaseRecord(w_->registerPath(), "INST", record) != wizard::kRegisterFound ||
        int64_t(record.ndtSize) != platform::fileSize(base + ".ndt") ||
        int64_t(record.keySize) != platform::fileSize(base + ".key") ||
        int64_t(record.strSize) != platform::fileSize(base + ".str"))
      out += " the register does not record the base's sizes;";
    if (!out.empty()) return out;
    auto db = storage::Database::open(base, platform::kReadOnly);
    if (!db || db->check() != 1 || !storage::deepCheck(*db).ok()) return " the base fails its check;";
    std::vector<uint8_t> here = db->loadNamedStream("Here").value_or(std::vector<uint8_t>());
    if (here != std::vector<uint8_t>{1, 0, 2, 0, 3, 0}) out += " the base does not hold blocks 1 2 3;";
    return out;
  }
  // The old base (byte for byte) or the new one, with nothing of the run
  // left; "" when so, else what differs.
  std::string problems(bool* isNew = nullptr) const {
    std::string out;
    State now = state();
    bool old = now == old_;
    std::string fresh = old ? std::string() : notNew(now);
    if (isNew) *isNew = !old && fresh.empty();
    if (!old && !fresh.empty()) {
      out += " not the old base:";
      for (const auto& [name, bytes] : now.data)
        if (!old_.data.count(name) || old_.data.at(name) != bytes) out += " Data/" + name + " differs or is extra;";
      for (const auto& [name, bytes] : old_.data)
        if (!now.data.count(name)) out += " Data/" + name + " is missing;";
      if (now.reg != old_.reg) out += " bases.org differs;";
      if (now.ini != old_.ini) out += " veltra.ini differs;";
      out += " not the new one:" + fresh;
    }
    if (wizard::readProfileString(w_->iniPath(), "Environment", "Data", "", 100) == wizard::kLockedData)
      out += " Data is locked;";
    for (const auto& e : fs::directory_iterator(w_->file("")))
      if (e.is_regular_file()) {
        std::string name = e.path().filename().string();
        if (name != "version.rps" && name != "bases.org" && name != "veltra.ini" && name != wizard::kLogName)
          out += " " + name + " left;";
      }
    return out;
  }

  std::unique_ptr<Workstation> w_;
  State old_, new_;
};

// The steps tried: every step on the workstation's own files (journal,
// ini, register, lock files, the renames, removals and syncs of the
// bases), and a sample of the alike ones by the dozen: every sixth step
// on the split's scratch files, every third write of the new base's pages,
// every fourth step on the log.
std::vector<int> stepsToTry(const std::vector<std::pair<platform::FileStep, std::string>>& steps) {
  std::vector<int> out;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& [step, path] = steps[i];
    size_t every = 1;
    if (path.find(".spill-") != std::string::npos)
      every = 6;
    else if (path.ends_with(wizard::kLogName))
      every = 4;
    else if (step == platform::FileStep::kWrite && path.find("/Data/INST.") != std::string::npos)
      every = 3;
    if (i % every == 0) out.push_back(int(i) + 1);
  }
  return out;
}

TEST_F(FaultTest, EveryFileStepOfAnUpdateFailingLeavesTheOldBaseOrTheNew) {
  ASSERT_EQ(recordedUpdate(), Outcome::kInstalled);
  new_ = state();
  ASSERT_NE(new_.data, old_.data) << "the update changed nothing";
  ASSERT_EQ(problems(), "");
  const std::vector<int> tries = stepsToTry(fault.steps);
  ASSERT_GT(tries.size(), 20u);
  RecordProperty("steps", int(fault.steps.size()));
  RecordProperty("tried", int(tries.size()));

  int asOld = 0, asNew = 0;
  for (int at : tries) {
    restore();
    const int error = at % 2 ? ENOSPC : EIO;
    watch(at, error, false);
    Outcome outcome = update();
    unwatch();
    bool isNew = false;
    std::string p = problems(&isNew);
    EXPECT_EQ(p, "") << "step " << at << " (" << fault.steps[size_t(at - 1)].second << ") failing with " << error;
    if (!p.empty()) break;
    if (isNew) {
      ++asNew;
      EXPECT_EQ(outcome, Outcome::kInstalled) << "step " << at << ": the new base is there";
    } else {
      ++asOld;
      EXPECT_NE(outcome, Outcome::kInstalled) << "step " << at << ": the old base is there";
      EXPECT_NE(ui.status(), text(wizard::kTextInstalled)) << "step " << at << ": one message, the true one";
    }
  }
  EXPECT_GT(asOld, 0);
  EXPECT_GT(asNew, 0);
}

TEST_F(FaultTest, AKillAtEveryFileStepOfAnUpdateAndANextStartLeaveTheOldBaseOrTheNew) {
  ASSERT_EQ(recordedUpdate(), Outcome::kInstalled);
  new_ = state();
  std::vector<int> tries = stepsToTry(fault.steps);
  tries.push_back(int(fault.steps.size()) + 1);  // never killed

  int asOld = 0, asNew = 0;
  size_t killed = 0;
  for (int at : tries) {
    restore();
    pid_t pid = ::fork();
    if (pid == 0) {
      watch(at, 0, true);
      (void)update();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // (Only the runs that reach step `at` die there; the number of steps
    // may differ a little from run to run with the threads' timing.)
    killed += WIFSIGNALED(status) ? 1 : 0;
    if (size_t(at) > fault.steps.size()) {
      EXPECT_FALSE(WIFSIGNALED(status));
    }
    nextStart();
    bool isNew = false;
    std::string p = problems(&isNew);
    if (fs::exists(w_->dataFolder() + "/INST.split-lock")) p += " INST.split-lock left;";
    EXPECT_EQ(p, "") << "killed at step " << at;
    if (!p.empty()) break;
    ++(isNew ? asNew : asOld);
  }
  EXPECT_GE(killed + 2, tries.size() - 1);
  EXPECT_GT(asOld, 0);
  EXPECT_GT(asNew, 0);
}

// The new base's files (and its folder) are synced after their last change
// and before the journal's committed record replaces the running one.
TEST_F(FaultTest, EveryFileOfTheNewBaseIsSyncedBeforeTheCommit) {
  ASSERT_EQ(recordedUpdate(), Outcome::kInstalled);
  const std::string journal = fs::weakly_canonical(w_->file(wizard::kJournalName)).string();
  const auto& steps = fault.steps;
  size_t commit = steps.size();
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].first == platform::FileStep::kRename && steps[i].second == journal) commit = i;
  ASSERT_LT(commit, steps.size()) << "no journal written";
  const std::string folder = fs::weakly_canonical(w_->dataFolder()).string();
  std::vector<std::string> files{folder};
  for (const wizard::BaseFile& f : wizard::baseFiles(w_->dataFolder(), "INST"))
    files.push_back(fs::weakly_canonical(platform::hostPath(f.path)).string());
  ASSERT_GE(files.size(), 4u);
  for (const std::string& file : files) {
    // The last change of the file (for the folder: of a name in it) before
    // the commit, then a sync of it before the commit.
    size_t changed = 0;
    for (size_t i = 0; i < commit; ++i) {
      const auto& [step, path] = steps[i];
      bool inFolder = fs::path(path).parent_path() == fs::path(folder);
      if (file == folder ? (inFolder && step != platform::FileStep::kWrite && step != platform::FileStep::kSync &&
                            step != platform::FileStep::kResize)
                         : (path == file && step != platform::FileStep::kSync))
        changed = i;
    }
    bool synced = false;
    for (size_t i = changed; i < commit; ++i)
      synced |= steps[i].first == platform::FileStep::kSync && steps[i].second == file;
    EXPECT_TRUE(synced) << file << " is not synced before the commit";
  }
}

}  // namespace
}  // namespace veltra::test
