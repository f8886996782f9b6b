// vinstall as a program: the listing, a fresh installation of a chosen
// combination and its update with every block, the wait for a workstation
// (released, and never released), a run killed in the middle and the next
// start that recovers from it, and every bad input with its message and
// exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <thread>

#include "distgen/generator.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/system.h"
#include "storage/base/base_check.h"
#include "storage/base/database.h"
#include "support/bytes.h"
#include "support/log/code_page.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/version/version_registry.h"
#include "wizard/base_register.h"
#include "wizard/data_lock.h"
#include "wizard/install_journal.h"
#include "wizard/install_log.h"
#include "wizard/profile_file.h"
#include "wizard/wizard_texts.h"

namespace veltra::test {
namespace {

std::string noiseBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7919 + 13) % 251);
  return s;
}

std::string utf8(const std::string& cp1251) { return support::toUtf8(support::kCp1251, cp1251); }

std::string program() {
  const char* bin = std::getenv("VELTRA_BIN");
  std::string folder = bin ? bin : std::string(platform::dirName(platform::executablePath()));
  return folder + "/vinstall";
}

struct Result {
  int status = -1;
  std::string out, err;
};

// A generated workstation DIR (veltra.ini, bases.org, version.rps, Data/,
// the distribution in veltra4x/) with vinstall's program folder DIR/prog.
class VinstallTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(platform::fileExists(program())) << program() << " is not built";
    distgen::DistributionOptions o;
    o.outDir = dir_.file("w");
    o.docs = 40;
    o.sets = 2;
    o.threads = 1;
    std::string error;
    ASSERT_EQ(distgen::generateDistribution(o, nullptr, &summary_, &error), distgen::kMkOk) << error;
    ASSERT_TRUE(platform::makeDirectory(root("prog")));
  }

  std::string root(const std::string& name = "") const { return dir_.file("w") + (name.empty() ? "" : "/" + name); }
  std::string command(const std::string& args) const {
    return program() + " --program-folder " + root("prog") + " " + args + " </dev/null >" + dir_.file("out.txt") +
           " 2>" + dir_.file("err.txt");
  }
  Result run(const std::string& args) {
    Result r;
    int w = std::system(command(args).c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = readFile(dir_.file("out.txt"));
    r.err = readFile(dir_.file("err.txt"));
    return r;
  }
  std::string data() const { return wizard::readProfileString(root("veltra.ini"), "Environment", "Data", "", 100); }
  void expectBaseWith(const std::string& name, const std::vector<std::string>& segments) {
    wizard::InstalledSetRecord set;
    ASSERT_GT(wizard::readInstalledSet(root("bases.org"), set), 0);
    EXPECT_EQ(set.name, name);
    EXPECT_EQ(set.segments, segments);
    auto db = storage::Database::open(root("Data/" + name), platform::kReadOnly);
    ASSERT_EQ(db->check(), 1);
    EXPECT_TRUE(storage::deepCheck(*db).ok());
  }

  const distgen::DistributionSummary& summary() const { return summary_; }

 protected:
  TempDir dir_;
  distgen::DistributionSummary summary_;
};

TEST_F(VinstallTest, ListsTheSetsWithTheirBlocksAndCombinations) {
  Result r = run("");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" 1  VMOS  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2  VSPB  "), std::string::npos);
  EXPECT_NE(r.out.find("*   1       8  "), std::string::npos) << "block 1 with its weight";
  EXPECT_NE(r.out.find("-> base VSTD"), std::string::npos);
  EXPECT_NE(r.out.find("every block: the whole set, copied as VMOS"), std::string::npos);
  EXPECT_FALSE(platform::fileExists(root("Data/VMOS.ndt"))) << "a listing installs nothing";
}

TEST_F(VinstallTest, InstallsACombinationThenUpdatesItWithEveryBlock) {
  Result r = run("--set VMOS --blocks 1,2,40 --yes");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(utf8(wizard::text(wizard::kTextInstalled))), std::string::npos) << r.out;
  expectBaseWith("VSTD", {"1", "2", "40"});
  EXPECT_EQ(data(), "\\DATA");

  // The update offers only the set that has the recorded blocks (40 is
  // Moscow's), so it is set 1.
  r = run("");
  EXPECT_NE(r.out.find("Installed: VSTD (blocks 1 2 40)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("VSPB"), std::string::npos);
  r = run("--set 1 --blocks 1,2,3,4,5,6,7,8,33,34,40,41 --yes");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectBaseWith("VSTD", {"1", "2", "3", "4", "5", "6", "7", "8", "33", "34", "40", "41"});
  EXPECT_EQ(data(), "\\Data");
  EXPECT_FALSE(platform::fileExists(root("Data/VSTD.LCK")));
  EXPECT_FALSE(platform::fileExists(root(wizard::kJournalName)));
}

// A workstation process holding the base's lock until `release` is written.
pid_t holdLock(const std::string& ndt, int release[2]) {
  int ready[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::Handle h = platform::openFile(ndt, platform::kReadOnly | platform::kBinary);
    char c = (h != platform::kNoHandle && platform::tryLockRegion(h, 0, 512) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 'n';
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return c == 'y' ? pid : -1;
}
void letGo(pid_t pid, int release[2]) {
  (void)!::write(release[1], "x", 1);
  ::waitpid(pid, nullptr, 0);
  ::close(release[0]);
  ::close(release[1]);
}

// Polls (1 ms apart) until `done` holds; false after `seconds`.
bool waitFor(const std::function<bool()>& done, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(VinstallTest, WaitsForAWorkstationAndGivesUpAfterLockWait) {
  ASSERT_EQ(run("--set VMOS --blocks 1,2,3 --yes").status, 0);
  std::string before = readFile(root("Data/VSTD.ndt"));
  std::string ini = readFile(root("veltra.ini"));
  int release[2];
  pid_t holder = holdLock(root("Data/VSTD.ndt"), release);
  ASSERT_GT(holder, 0);
  Result r = run("--set VMOS --yes --lock-wait 1");
  EXPECT_EQ(r.status, 20) << r.out << r.err;
  EXPECT_NE(r.out.find(utf8(wizard::text(wizard::kTextWaitingForWorkstations))), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(utf8("\xcf\xf0\xee\xf6\xe5\xf1\xf1 \xee\xf1\xe2\xee\xe1\xee\xe6\xe4\xe5\xed\xe8\xff")),
            std::string::npos)
      << "text 158: " << r.err;
  EXPECT_EQ(readFile(root("veltra.ini")), ini);
  EXPECT_EQ(readFile(root("Data/VSTD.ndt")), before);
  EXPECT_FALSE(platform::fileExists(root("Data/VSTD.LCK")));

  // Released only once vinstall has locked the data (it then waits for
  // the holder), with the base still untouched: then the update goes on.
  bool locked = false, untouched = false;
  std::thread later([&] {
    locked = waitFor([&] { return platform::fileExists(root("Data/VSTD.LCK")) && data() == wizard::kLockedData; });
    untouched = readFile(root("Data/VSTD.ndt")) == before && !platform::fileExists(root("Data/VSTD!ndt")) &&
                platform::fileExists(root(wizard::kJournalName));  // the run has not ended
    letGo(holder, release);
  });
  r = run("--set VMOS --yes --lock-wait 60");
  later.join();
  EXPECT_TRUE(locked) << "vinstall never locked the data";
  EXPECT_TRUE(untouched) << "the base changed while a workstation held it";
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expectBaseWith("VSTD", {"1", "2", "3"});
}

// vinstall killed at three chosen moments of an update, and the next start:
//  - before the journal: blocked reading veltra.ini, here a FIFO that is
//    open for writing but never written; the start finds nothing to
//    recover;
//  - during the run: waiting for a workstation that holds the base, with
//    the journal, the lock file and "**LOCKED**" written; the start rolls
//    back;
//  - after it: the journal written and gone again; the new base stays.
TEST_F(VinstallTest, AKilledUpdateIsRecoveredByTheNextStart) {
  ASSERT_EQ(run("--set VMOS --blocks 1,2,3 --yes").status, 0);
  const std::string old = readFile(root("Data/VSTD.ndt"));
  const std::string ini = readFile(root("veltra.ini"));
  enum Moment { kBeforeJournal, kDuringRun, kAfterRun };
  for (Moment moment : {kBeforeJournal, kDuringRun, kAfterRun}) {
    SCOPED_TRACE(moment);
    int release[2] = {-1, -1};
    pid_t holder = -1;
    if (moment == kBeforeJournal) {
      ASSERT_TRUE(platform::removeFile(root("veltra.ini")));
      ASSERT_EQ(::mkfifo(root("veltra.ini").c_str(), 0600), 0);
    }
    if (moment == kDuringRun) {
      ASSERT_GT(holder = holdLock(root("Data/VSTD.ndt"), release), 0);
    }
    bool sawJournal = false;
    int writer = -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string cmd = command("--set VMOS --blocks 1,2,3,4 --yes --lock-wait 60");
      ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    switch (moment) {
      case kBeforeJournal:
        // A writer can open the FIFO once vinstall opens it for reading;
        // held open without a byte, it keeps vinstall's first read of
        // veltra.ini waiting, which comes before the journal.
        ASSERT_TRUE(waitFor([&] {
          writer = ::open(root("veltra.ini").c_str(), O_WRONLY | O_NONBLOCK);
          return writer >= 0;
        }));
        break;
      case kDuringRun:
        ASSERT_TRUE(waitFor([&] { return platform::fileExists(root("Data/VSTD.LCK")) && data() == wizard::kLockedData; }));
        sawJournal = platform::fileExists(root(wizard::kJournalName));
        break;
      case kAfterRun:
        ASSERT_TRUE(waitFor([&] {
          sawJournal |= platform::fileExists(root(wizard::kJournalName));
          wizard::InstalledSetRecord set;
          return wizard::readInstalledSet(root("bases.org"), set) > 0 && set.segments.size() == 4 &&
                 !platform::fileExists(root(wizard::kJournalName));
        }));
        break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (moment == kBeforeJournal) {
      ::close(writer);
      ASSERT_TRUE(platform::removeFile(root("veltra.ini")));
      writeFile(root("veltra.ini"), ini);
    }
    if (moment == kDuringRun) letGo(holder, release);
    const bool unfinished = platform::fileExists(root(wizard::kJournalName));
    EXPECT_EQ(unfinished, moment == kDuringRun);
    if (moment == kDuringRun) {
      EXPECT_TRUE(sawJournal);
    }

    Result r = run("");
    ASSERT_EQ(r.status, 0) << r.err;
    const bool recoveredBack = r.out.find(utf8(wizard::kRecoveredBack)) != std::string::npos;
    const bool recoveredForward = r.out.find(utf8(wizard::kRecoveredForward)) != std::string::npos;
    EXPECT_EQ(recoveredBack, moment == kDuringRun) << r.out;
    EXPECT_FALSE(recoveredForward) << r.out;
    EXPECT_NE(data(), "**LOCKED**");
    EXPECT_FALSE(platform::fileExists(root("Data/VSTD.LCK")));
    EXPECT_FALSE(platform::fileExists(root(wizard::kJournalName)));
    EXPECT_FALSE(platform::fileExists(root(wizard::kInstallerLockName)));
    if (moment == kAfterRun) {
      expectBaseWith("VSTD", {"1", "2", "3", "4"});
    } else {
      EXPECT_EQ(readFile(root("Data/VSTD.ndt")), old);
    }
    auto db = storage::Database::open(root("Data/VSTD"), platform::kReadOnly);
    ASSERT_EQ(db->check(), 1);
    EXPECT_TRUE(storage::deepCheck(*db).ok());
  }
}

// A run given its program folder relative to where it starts, killed while
// it holds the data locked, and a start from another folder with another
// relative path: the journal names the files by absolute paths, so the
// start finds and undoes all of it.
TEST_F(VinstallTest, ARunWithARelativeFolderIsRecoveredFromAnotherFolder) {
  ASSERT_EQ(run("--set VMOS --blocks 1,2,3 --yes").status, 0);
  const std::string old = readFile(root("Data/VSTD.ndt"));
  int release[2];
  pid_t holder = holdLock(root("Data/VSTD.ndt"), release);
  ASSERT_GT(holder, 0);
  const std::string out = " </dev/null >" + dir_.file("out.txt") + " 2>" + dir_.file("err.txt");
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string cmd = "cd " + dir_.file("") + " && exec " + program() + " --program-folder w/prog --set VMOS --blocks 1,2,3,4 --yes" + out;
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(waitFor([&] { return platform::fileExists(root("Data/VSTD.LCK")) && data() == wizard::kLockedData; }));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  letGo(holder, release);
  std::string journal = readFile(root(wizard::kJournalName));
  EXPECT_NE(journal.find("Target=" + platform::hostPath(root("Data/VSTD"))), std::string::npos) << journal;

  int w = std::system(("cd " + root("Data") + " && " + program() + " --program-folder ../prog" + out).c_str());
  ASSERT_TRUE(WIFEXITED(w));
  EXPECT_EQ(WEXITSTATUS(w), 0) << readFile(dir_.file("err.txt"));
  EXPECT_NE(readFile(dir_.file("out.txt")).find(utf8(wizard::kRecoveredBack)), std::string::npos);
  EXPECT_FALSE(platform::fileExists(root("Data/VSTD.LCK")));
  EXPECT_FALSE(platform::fileExists(root(wizard::kJournalName)));
  EXPECT_EQ(data(), "\\DATA");
  EXPECT_EQ(readFile(root("Data/VSTD.ndt")), old);
}

// A journal with a relative target, as an older run wrote it, is refused:
// the start cannot know which files it meant, so it says so and changes
// nothing, instead of reporting a roll-back it never made.
TEST_F(VinstallTest, AJournalWithARelativeTargetIsRefused) {
  ASSERT_EQ(run("--set VMOS --blocks 1,2,3 --yes").status, 0);
  ASSERT_TRUE(platform::renameFile(root("Data/VSTD.ndt"), root("Data/VSTD!ndt")));
  writeFile(root(wizard::kJournalName),
            "[Install]\r\nState=running\r\nTarget=w\\Data\\VSTD\r\nSource=\r\nKind=1\r\nPrimary=0\r\nSegments=1\r\n"
            "DataLocked=0\r\nData=\r\nLock=\r\nBackups=keep\r\n");
  Result r = run("");
  EXPECT_EQ(r.status, 16) << r.out << r.err;
  EXPECT_EQ(r.out.find(utf8(wizard::kRecoveredBack)), std::string::npos) << r.out;
  EXPECT_TRUE(platform::fileExists(root(wizard::kJournalName)));
  EXPECT_TRUE(platform::fileExists(root("Data/VSTD!ndt")));
}

// A vinstall started in the background, its output in out.txt/err.txt.
pid_t startVinstall(const std::string& cmd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits for `pid` at most `limit`; its exit status, or -1 when it was
// still running then (it is killed) or ended by a signal.
int waitWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int w = 0;
    pid_t r = ::waitpid(pid, &w, WNOHANG);
    if (r == pid) return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// SIGTERM, SIGINT and SIGHUP at random moments of updates are Cancel
// answered Yes: the split stops, the old base comes back, and vinstall
// ends with the cancel status within 2 s (or, when the signal came after
// the new base was recorded, as installed). Either way the workstation is
// left whole: no journal, no lock file, [Environment] Data not locked.
TEST_F(VinstallTest, StopSignalsRollBackAnUpdate) {
  ASSERT_EQ(run("--set VMOS --blocks 1,2,3 --yes").status, 0);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run("--set VMOS --yes").status, 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(21);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int cancelled = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + ", signal " + std::to_string(signals[i % 3]));
    std::string old = readFile(root("Data/VSTD.ndt"));
    pid_t pid = startVinstall(command("--set VMOS --yes"));
    ASSERT_GT(pid, 0);
    // From the moment its journal is on disk to about half a run later.
    for (int k = 0; k < 20000 && !platform::fileExists(root(wizard::kJournalName)); ++k)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() / 2 + 1)));
    ::kill(pid, signals[i % 3]);
    int status = waitWithin(pid, std::chrono::seconds(2));
    ASSERT_TRUE(status == 22 || status == 0) << status << "\n" << readFile(dir_.file("out.txt"))
                                             << readFile(dir_.file("err.txt"));
    if (status == 22) {
      ++cancelled;
      EXPECT_EQ(readFile(root("Data/VSTD.ndt")), old) << "the old base is back";
    }
    EXPECT_EQ(data(), "\\Data");
    EXPECT_FALSE(platform::fileExists(root("Data/VSTD.LCK")));
    EXPECT_FALSE(platform::fileExists(root(wizard::kJournalName)));
    auto db = storage::Database::open(root("Data/VSTD"), platform::kReadOnly);
    ASSERT_EQ(db->check(), 1);
    EXPECT_TRUE(storage::deepCheck(*db).ok());
  }
  EXPECT_GE(cancelled, 10);
}

// --set on an update picks among the sets that can update the installed
// base; one that is not offered ends with status 3 and changes nothing. The
// set the base came from is recorded ([Setup] InstalledFrom), named in the
// listing and offered first.
TEST_F(VinstallTest, AnUpdateInstallsOnlyTheSetNamed) {
  // Blocks 1, 2 and 3 are in both sets.
  ASSERT_EQ(run("--set VSPB --blocks 1,2,3 --yes").status, 0);
  EXPECT_EQ(wizard::readProfileString(root("veltra.ini"), "Setup", "InstalledFrom", "", 100), "VSPB");
  Result r = run("");
  EXPECT_NE(r.out.find("from set VSPB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 1  VSPB  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2  VMOS  "), std::string::npos) << r.out;

  std::string ndt = readFile(root("Data/VSTD.ndt"));
  std::string ini = readFile(root("veltra.ini"));
  std::string reg = readFile(root("bases.org"));
  for (const char* wanted : {"NOSUCH", "99", "0"}) {
    r = run(std::string("--set ") + wanted + " --yes");
    EXPECT_EQ(r.status, 3) << wanted << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("no set"), std::string::npos) << r.err;
  }
  // The set the base came from is damaged: it is no longer offered, and
  // naming it installs nothing from the other one.
  for (const auto& s : summary().sets)
    if (platform::baseName(s.path) == "VSPB") writeFile(s.path + ".ndt", noiseBytes(4096));
  r = run("--set VSPB --yes");
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(readFile(root("Data/VSTD.ndt")), ndt);
  EXPECT_EQ(readFile(root("veltra.ini")), ini);
  EXPECT_EQ(readFile(root("bases.org")), reg);

  // Naming the other set updates from it, and it is recorded.
  r = run("--set VMOS --yes");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(wizard::readProfileString(root("veltra.ini"), "Setup", "InstalledFrom", "", 100), "VMOS");
}

// Every file of an installed base, the external objects too, gets the same
// permission bits: those the umask leaves of 0666.
TEST_F(VinstallTest, EveryFileOfTheBaseGetsOneMode) {
  mode_t before = ::umask(022);
  Result r = run("--set VMOS --blocks 1,2,40 --yes");
  ::umask(before);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::listDirectory(root("Data"), entries));
  int files = 0;
  bool blb = false;
  for (const auto& e : entries) {
    if (e.name.rfind("VSTD.", 0) != 0) continue;
    struct stat st {};
    ASSERT_EQ(::stat((root("Data/") + e.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << e.name;
    ++files;
    blb |= e.name == "VSTD.blb";
  }
  EXPECT_GE(files, 3);
  EXPECT_TRUE(blb) << "the set has external objects";
}

// A symbolic link in the place of a file of the target base or of its lock
// files is never written through: the installation fails, names the file,
// and nothing appears where the link leads.
TEST_F(VinstallTest, ALinkInTheBasePlaceIsNotWrittenThrough) {
  ASSERT_TRUE(platform::makeDirectory(dir_.file("elsewhere")));
  for (const char* ext : {".ndt", ".key", ".str", ".blb", ".split-lock"}) {
    SCOPED_TRACE(ext);
    std::string link = root("Data/VSTD") + ext;
    std::string target = dir_.file("elsewhere/file") + ext;
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Result r = run("--set VMOS --blocks 1,2,40 --yes");
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(platform::fileExists(target));
    EXPECT_NE((r.out + r.err).find(std::string("VSTD") + ext), std::string::npos) << r.out << r.err;
    if (std::string(ext) != ".split-lock") {
      EXPECT_NE((r.out + r.err).find(platform::errorText(ELOOP)), std::string::npos) << r.out << r.err;
    }
    (void)::unlink(link.c_str());
    EXPECT_FALSE(platform::fileExists(root("Data/VSTD.ndt")));
  }
  // The lock file of an update.
  ASSERT_EQ(run("--set VMOS --blocks 1,2,40 --yes").status, 0);
  std::string ndt = readFile(root("Data/VSTD.ndt"));
  ASSERT_EQ(::symlink(dir_.file("elsewhere/lock").c_str(), root("Data/VSTD.LCK").c_str()), 0);
  Result r = run("--set VMOS --yes");
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(platform::fileExists(dir_.file("elsewhere/lock")));
  EXPECT_NE((r.out + r.err).find("VSTD.LCK"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(readFile(root("Data/VSTD.ndt")), ndt);
  EXPECT_NE(data(), "**LOCKED**");
}

// A failure says what failed: the wizard's text for it (text 153 only for a
// full disk), the file concerned with the system's own error, and the
// installation log, which keeps the last five runs.
TEST_F(VinstallTest, AFailureNamesItsCauseAndTheLog) {
  // The whole set is copied to Data/VMOS; a folder stands where its .ndt
  // must go.
  ASSERT_TRUE(platform::makeDirectory(root("Data/VMOS.ndt")));
  Result r = run("--set VMOS --yes");
  EXPECT_EQ(r.status, 21) << r.out << r.err;
  EXPECT_EQ(r.err.find(utf8(wizard::text(wizard::kTextNoSpace))), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(utf8(wizard::text(wizard::kTextFailure))), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("VMOS.ndt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(platform::errorText(EISDIR)), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err).find("/dev/null"), std::string::npos) << r.out << r.err;
  std::string log = root(wizard::kLogName);
  EXPECT_NE(r.err.find("See log file " + log), std::string::npos) << r.err;
  std::string text = readFile(log);
  EXPECT_NE(text.find("VMOS.ndt"), std::string::npos) << text;
  EXPECT_NE(text.find(platform::errorText(EISDIR)), std::string::npos) << text;
  EXPECT_NE(text.find("rolled back"), std::string::npos) << text;

  // Six runs later the log holds the last five.
  (void)::rmdir(root("Data/VMOS.ndt").c_str());
  for (int i = 0; i < 6; ++i) (void)run("--set VMOS --blocks 1,2,40 --yes");
  text = readFile(log);
  size_t runs = 0;
  for (size_t at = text.find("==== "); at != std::string::npos; at = text.find("\n==== ", at + 1)) ++runs;
  EXPECT_EQ(runs, 5u) << text;
  EXPECT_EQ(text.find(platform::errorText(EISDIR)), std::string::npos) << "the oldest run is gone";
}

// -z goes to the version check: the stamp is recorded and vinstall asks
// to be started again.
TEST_F(VinstallTest, PassesTheVersionOptionsOn) {
  Result r = run("-z");
  EXPECT_EQ(r.status, 12) << r.out << r.err;
  EXPECT_NE(r.err.find("ReExecute programm."), std::string::npos) << r.err;
  EXPECT_EQ(run("-v").status, 0);
}

// [Setup] Source is written as the folder where the sets were found, in one
// form; veltra.ini and bases.org that are symbolic links stay links, and
// the files they lead to get the installation.
TEST_F(VinstallTest, SourceInOneFormAndLinkedWorkstationFiles) {
  ASSERT_TRUE(wizard::writeProfileString(root("veltra.ini"), "Setup", "Source", "..\\veltra4x"));
  for (const char* name : {"veltra.ini", "bases.org"}) {
    ASSERT_TRUE(platform::renameFile(root(name), root(std::string("real-") + name)));
    ASSERT_EQ(::symlink((std::string("real-") + name).c_str(), root(name).c_str()), 0);
  }
  Result r = run("--set VMOS --blocks 1,2,40 --yes");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"veltra.ini", "bases.org"}) EXPECT_TRUE(platform::isSymbolicLink(root(name))) << name;
  std::string source = wizard::readProfileString(root("real-veltra.ini"), "Setup", "Source", "", 1024);
  EXPECT_EQ(source.find(".."), std::string::npos) << source;
  EXPECT_EQ(source.find('\\'), std::string::npos) << source;
  EXPECT_TRUE(platform::isDirectory(source)) << source;
  wizard::InstalledSetRecord set;
  ASSERT_GT(wizard::readInstalledSet(root("real-bases.org"), set), 0);
  EXPECT_EQ(set.name, "VSTD");
}

TEST_F(VinstallTest, AnotherInstallerOnTheWorkstationIsRefused) {
  wizard::InstallerLock lock;
  ASSERT_EQ(lock.take(root(wizard::kInstallerLockName)), wizard::InstallerLock::kTaken);
  Result r = run("");
  EXPECT_EQ(r.status, 15);
  EXPECT_NE(r.err.find(utf8(wizard::kInstallerBusy)), std::string::npos) << r.err;
}

// The register as `change` leaves it.
void rewriteRegister(VinstallTest& t, const std::function<void(std::string&)>& change) {
  std::string reg = readFile(t.root("bases.org"));
  change(reg);
  writeFile(t.root("bases.org"), reg);
}
// An installed-set marker at 512 whose length field says m entries.
std::string setMarker(uint16_t m) {
  std::string bytes(4, '\0');
  putLe16(reinterpret_cast<uint8_t*>(bytes.data()), wizard::kInstalledSetMarker);
  putLe16(reinterpret_cast<uint8_t*>(bytes.data()) + 2, m);
  return bytes;
}
// A version registry that accepts vinstall, changed by `change`.
void rewriteRegistry(VinstallTest& t, const std::function<void(std::string&)>& change) {
  support::ModuleStamp stamp = support::installerStamp();
  std::string registry;
  ASSERT_EQ(support::makeRegistry(stamp, "VINSTALL", registry), 0);
  change(registry);
  writeFile(t.root("version.rps"), registry);
}
void putInt(std::string& bytes, size_t offset, uint32_t value) {
  putLe32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
}
std::string versionError(int number) { return "ERROR: number " + std::to_string(number) + "."; }

// An installed-set record longer than the installer can hold (the marker's
// length field gives 112 entries or more) is no record: the start goes on
// as a fresh installation, and its completion puts a true record in the
// unreadable one's place, keeping the base records behind it.
TEST_F(VinstallTest, AnInstalledSetRecordTooLongToHoldIsNoRecord) {
  std::string reg = readFile(root("bases.org"));
  reg.insert(512, setMarker(120) + std::string(wizard::installedSetSize(120) - 4, '\x11'));
  writeFile(root("bases.org"), reg);
  Result r = run("");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Installed:"), std::string::npos) << r.out;
  r = run("--set VSPB --blocks 1,2,47 --yes");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  wizard::InstalledSetRecord set;
  ASSERT_GT(wizard::readInstalledSet(root("bases.org"), set), 0);
  wizard::InstalledBaseRecord primary;
  EXPECT_EQ(wizard::findBaseRecord(root("bases.org"), wizard::kPrimaryBaseName, primary), wizard::kRegisterFound);
  EXPECT_TRUE(platform::fileExists(root("Data/" + set.name + ".ndt"))) << set.name;
}

// Each bad input: what is broken, the exit status and the text on stderr
// (and, for the version check, its report on stdout).
struct BadInput {
  const char* name;
  std::function<void(VinstallTest&)> breakIt;
  std::string args;
  int status;
  std::string message;  // UTF-8
  std::string report = {};
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class VinstallBadInputTest : public VinstallTest, public ::testing::WithParamInterface<BadInput> {};

std::string noise(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7919 + 13) % 251);
  return s;
}

TEST_P(VinstallBadInputTest, EndsWithItsStatusAndText) {
  const BadInput& c = GetParam();
  c.breakIt(*this);
  Result r = run(c.args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
  EXPECT_FALSE(platform::fileExists(root("Data/VMOS.ndt")));
}


const std::string kAll = "--set VMOS --yes";

INSTANTIATE_TEST_SUITE_P(
    Inputs, VinstallBadInputTest,
    ::testing::Values(
        BadInput{"no veltra.ini", [](VinstallTest& t) { (void)platform::removeFile(t.root("veltra.ini")); },
                 kAll, 13, utf8(wizard::text(wizard::kTextNoIni))},
        BadInput{"veltra.ini of noise",
                 [](VinstallTest& t) { writeFile(t.root("veltra.ini"), noise(300)); }, kAll,
                 17, utf8(wizard::text(wizard::kTextNoDistribution))},
        BadInput{"no bases.org", [](VinstallTest& t) { (void)platform::removeFile(t.root("bases.org")); },
                 kAll, 14, utf8(wizard::kRegisterDamaged)},
        BadInput{"bases.org of noise",
                 [](VinstallTest& t) { writeFile(t.root("bases.org"), noise(3000)); }, kAll,
                 14, utf8(wizard::kRegisterDamaged)},
        BadInput{"bases.org of its 512 header bytes",
                 [](VinstallTest& t) { rewriteRegister(t, [](std::string& r) { r.resize(512); }); }, kAll, 14,
                 utf8(wizard::kRegisterDamaged)},
        BadInput{"bases.org cut inside the PRIMARY record",
                 [](VinstallTest& t) { rewriteRegister(t, [](std::string& r) { r.resize(r.size() - 10); }); }, kAll,
                 14, utf8(wizard::kRegisterDamaged)},
        BadInput{"an installed-set record running past the end",
                 [](VinstallTest& t) {
                   rewriteRegister(t, [](std::string& r) { r.insert(512, setMarker(8) + "VMOS"); });
                 },
                 kAll, 14, utf8(wizard::kRegisterDamaged)},
        BadInput{"no version.rps (-4)",
                 [](VinstallTest& t) { (void)platform::removeFile(t.root("version.rps")); }, kAll, 11,
                 "Kolvane32.exe", versionError(support::kVersionCannotRead)},
        BadInput{"an empty version.rps (-2)", [](VinstallTest& t) { writeFile(t.root("version.rps"), ""); }, kAll,
                 11, "Kolvane32.exe", versionError(support::kVersionMissing)},
        // The first names group no longer reaches past the level, so the
        // names walk looks for the module's name in further groups and runs
        // off the end of the file.
        BadInput{"version.rps without the module's names (-5)",
                 [](VinstallTest& t) {
                   rewriteRegistry(t, [](std::string& r) { putInt(r, support::kRegistryFirstGroupOffset, 21); });
                 },
                 kAll, 11, "Kolvane32.exe", versionError(support::kVersionNoName)},
        BadInput{"version.rps of a lower level (-6)",
                 [](VinstallTest& t) {
                   rewriteRegistry(t, [](std::string& r) { putInt(r, support::kRegistryLevelOffset, 3); });
                 },
                 kAll, 11, "Kolvane32.exe", versionError(support::kVersionBadLevel)},
        BadInput{"version.rps of noise (-7)", [](VinstallTest& t) { writeFile(t.root("version.rps"), noise(64)); },
                 kAll, 11, "Kolvane32.exe", versionError(support::kVersionBadSignature)},
        BadInput{"version.rps whose record link leaves the file (-7)",
                 [](VinstallTest& t) {
                   rewriteRegistry(t, [](std::string& r) { putInt(r, support::kRegistryFirstRecordOffset, 1u << 30); });
                 },
                 kAll, 11, "Kolvane32.exe", versionError(support::kVersionBadSignature)},
        BadInput{"version.rps of another build date (-22)",
                 [](VinstallTest& t) {
                   support::ModuleStamp other = support::installerStamp();
                   other.buildDate = "Feb  1 2002";
                   ASSERT_EQ(support::writeRegistry(t.root("version.rps"), other, "VINSTALL"), 0);
                 },
                 kAll, 11, "Kolvane32.exe", "Unknown <DATE> in Executable module !"},
        BadInput{"version.rps of another build time (-33)",
                 [](VinstallTest& t) {
                   support::ModuleStamp other = support::installerStamp();
                   other.buildTime = "12:27:07";
                   ASSERT_EQ(support::writeRegistry(t.root("version.rps"), other, "VINSTALL"), 0);
                 },
                 kAll, 11, "Kolvane32.exe", "Unknown <TIME> in Executable module !"},
        BadInput{"a distribution without sets",
                 [](VinstallTest& t) {
                   for (const auto& s : t.summary().sets)
                     for (const char* e : {".ndt", ".key", ".str", ".blb", ".set"}) (void)platform::removeFile(s.path + e);
                 },
                 kAll, 17, utf8(wizard::text(wizard::kTextNoDistribution))},
        BadInput{"sets that are not bases",
                 [](VinstallTest& t) {
                   for (const auto& s : t.summary().sets) {
                     writeFile(s.path + ".ndt", noise(4096));
                     writeFile(s.path + ".key", "");
                   }
                 },
                 kAll, 17, utf8(wizard::text(wizard::kTextNoDistribution))},
        BadInput{"a journal of noise",
                 [](VinstallTest& t) { writeFile(t.root(wizard::kJournalName), noise(200)); },
                 kAll, 16, utf8(wizard::kRecoveryFailed)},
        BadInput{"an unknown set", [](VinstallTest&) {}, "--set NOSUCH --yes", 3, "no set"},
        BadInput{"an unknown block", [](VinstallTest&) {}, "--set VMOS --blocks 1,99 --yes", 3, "not in the set"},
        BadInput{"a bad command line", [](VinstallTest&) {}, "--blocks 1,x", 2, "usage: vinstall"},
        BadInput{"blocks without a set", [](VinstallTest&) {}, "--blocks 1", 2, "usage: vinstall"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace veltra::test
