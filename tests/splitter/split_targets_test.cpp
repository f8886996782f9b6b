// The targets' files before anything is written: a target that is the
// source base, or two targets that are one base, are refused before the log
// exists and before anything is deleted; each base a split writes is
// locked for the whole run, so a second split into it fails at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "splitter/base_identity.h"
#include "splitter/split_fixture.h"
#include "splitter/target_lock.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Every file of a folder's tree and its bytes.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().string()] = test::readFile(e.path().string());
  return out;
}

struct SameFilesCase {
  const char* what;
  // Options and description, given the test's folder (the source copy is
  // dir/src/SRC, a link dir/link leads to dir/src, dir/out exists).
  std::function<std::vector<std::string>(const TempDir&)> line;
  int result;
  std::function<std::string(const TempDir&)> printed;
};

class SameFiles : public ::testing::TestWithParam<SameFilesCase> {};

TEST_P(SameFiles, AreRefusedBeforeAnythingIsTouched) {
  const SameFilesCase& c = GetParam();
  TempDir dir;
  const std::string source = test::sourceCopy(dir);
  fs::create_directory_symlink(dir.file("src"), dir.file("link"));
  fs::create_directories(dir.file("out"));
  // A base of the name B exists already (as a target of an earlier split).
  for (const char* ext : {".ndt", ".key", ".str"}) std::ofstream(dir.file("out/B") + ext) << "old";
  const auto before = treeOf(dir.path());

  std::vector<std::string> args = c.line(dir);
  const std::string description = args.back();
  args.pop_back();
  test::SplitRunResult r = test::split(source, description, dir, args);
  EXPECT_EQ(r.result, c.result) << c.what << "\n" << r.out;
  EXPECT_EQ(r.out, c.printed(dir)) << c.what;
  EXPECT_FALSE(fs::exists(dir.file("split.log"))) << c.what << ": refused before the log is made";
  EXPECT_EQ(treeOf(dir.path()), before) << c.what << ": nothing deleted, nothing made";
}

std::string isSource(const std::string& target, const TempDir& dir) {
  return "Error: the target base " + target + " is the source base " + dir.file("src/SRC") + ".\n";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SameFiles,
    ::testing::Values(
        SameFilesCase{"the source's own path",
                      [](const TempDir& d) { return std::vector<std::string>{d.file("src/SRC") + ":1"}; },
                      kTargetIsSource, [](const TempDir& d) { return isSource(d.file("src/SRC"), d); }},
        SameFilesCase{"the source's path in other letters",
                      [](const TempDir& d) { return std::vector<std::string>{d.file("src/Src") + ":1"}; },
                      kTargetIsSource, [](const TempDir& d) { return isSource(d.file("src/Src"), d); }},
        SameFilesCase{"the source's name under an output folder that is its folder",
                      [](const TempDir& d) { return std::vector<std::string>{"-o", d.file("src"), "src:1"}; },
                      kTargetIsSource, [](const TempDir& d) { return isSource(d.file("src/src"), d); }},
        SameFilesCase{"through a link to the source's folder",
                      [](const TempDir& d) { return std::vector<std::string>{d.file("link/SRC") + ":1"}; },
                      kTargetIsSource, [](const TempDir& d) { return isSource(d.file("link/SRC"), d); }},
        SameFilesCase{"through ..",
                      [](const TempDir& d) { return std::vector<std::string>{d.file("out/../src/SRC") + ":1"}; },
                      kTargetIsSource, [](const TempDir& d) { return isSource(d.file("out/../src/SRC"), d); }},
        SameFilesCase{"a later line",
                      [](const TempDir& d) {
                        return std::vector<std::string>{d.file("out/T") + ":1\n" + d.file("src/SRC") + ":2"};
                      },
                      kTargetIsSource, [](const TempDir& d) { return isSource(d.file("src/SRC"), d); }},
        SameFilesCase{"two new targets that differ in letter case",
                      [](const TempDir& d) { return std::vector<std::string>{"-o", d.file("out"), "T:1\nt:2"}; },
                      kTargetsOverlap,
                      [](const TempDir& d) {
                        return "Error: the target bases " + d.file("out/T") + " and " + d.file("out/t") +
                               " are the same files.\n";
                      }},
        SameFilesCase{"an existing target in other letters",
                      [](const TempDir& d) {
                        return std::vector<std::string>{d.file("out/B") + ":1\n" + d.file("out/b") + ":2"};
                      },
                      kTargetsOverlap,
                      [](const TempDir& d) {
                        return "Error: the target bases " + d.file("out/B") + " and " + d.file("out/b") +
                               " are the same files.\n";
                      }},
        SameFilesCase{"two new targets, one through a link",
                      [](const TempDir& d) {
                        return std::vector<std::string>{d.file("src/N") + ":1\n" + d.file("link/N") + ":2"};
                      },
                      kTargetsOverlap, [](const TempDir& d) {
                        return "Error: the target bases " + d.file("src/N") + " and " + d.file("link/N") +
                               " are the same files.\n";
                      }}),
    [](const ::testing::TestParamInfo<SameFilesCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(SameFiles, ReplacedBaseThatIsTheSourceIsRefused) {
  TempDir dir;
  const std::string source = test::sourceCopy(dir);
  const auto before = treeOf(dir.path());
  auto replaced = storage::Database::open(source, platform::kReadOnly);
  SplitRequest request;
  request.replaced = replaced.get();
  test::SplitRunResult r = test::split(source, dir.file("T") + ":1", dir, {}, nullptr, request);
  EXPECT_EQ(r.result, kTargetIsSource);
  EXPECT_EQ(r.out, "Error: the base to replace " + source + " is the source base.\n");
  EXPECT_TRUE(replaced->keyFile()->isOpen());
  EXPECT_EQ(treeOf(dir.path()), before);
}

// The rule itself: names of files not made yet are one file when their
// folders are one and the names differ at most in letter case.
TEST(SameFiles, NamesOfFilesNotMadeYet) {
  TempDir dir;
  fs::create_directories(dir.file("a"));
  fs::create_directories(dir.file("b"));
  EXPECT_TRUE(basesShareAFile(dir.file("a/X"), dir.file("a/x")));
  EXPECT_TRUE(basesShareAFile(dir.file("a/X"), dir.file("b/../a/X")));
  EXPECT_FALSE(basesShareAFile(dir.file("a/X"), dir.file("b/X")));
  EXPECT_FALSE(basesShareAFile(dir.file("a/X"), dir.file("a/Y")));
  // Folders that do not exist either: the whole names without case.
  EXPECT_TRUE(basesShareAFile(dir.file("no/X"), dir.file("NO/x")));
  EXPECT_FALSE(basesShareAFile(dir.file("no/X"), dir.file("no2/X")));
  // A second name of an existing file (a hard link).
  std::ofstream(dir.file("a/X.key")) << "k";
  fs::create_hard_link(dir.file("a/X.key"), dir.file("b/Z.key"));
  EXPECT_TRUE(basesShareAFile(dir.file("a/X"), dir.file("b/Z")));
  EXPECT_EQ(baseStem("/d/LAW.NDT"), "/d/LAW");
  EXPECT_EQ(baseStem("/d.x/LAW"), "/d.x/LAW");
}

// One holder at a time, across processes as within one; a holder that is
// killed leaves no lock, and a lock file left behind is taken over.
TEST(TargetLock, OneHolderAtATime) {
  TempDir dir;
  const std::string stem = dir.file("T");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    TargetLock held;
    const char taken = held.take(stem) == TargetLock::kTaken ? 'y' : 'n';
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');
  TargetLock mine;
  EXPECT_EQ(mine.take(stem), TargetLock::kBusy);
  EXPECT_FALSE(mine.held());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(fs::exists(stem + kTargetLockSuffix)) << "the killed holder's file is left";
  EXPECT_EQ(mine.take(stem), TargetLock::kTaken);

  TargetLock second;
  EXPECT_EQ(second.take(stem), TargetLock::kBusy) << "another handle of the same process";
  EXPECT_EQ(second.take(dir.file("U")), TargetLock::kTaken) << "another base of the folder";
  mine.release();
  EXPECT_FALSE(fs::exists(stem + kTargetLockSuffix));
  EXPECT_EQ(second.take(stem), TargetLock::kTaken);

  TargetLock nowhere;
  EXPECT_EQ(nowhere.take(dir.file("missing/T")), TargetLock::kNoLock);
}

// A split waits inside its finishing step while others run into the same
// folder: the one wanting its target fails at once and touches nothing,
// one with another target runs to its end.
TEST(TargetLock, SecondSplitIntoTheSameTargetFailsAtOnce) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir, logs2, logs3;
  const std::string a = dir.file("A"), b = dir.file("B"), c = dir.file("C");
  std::mutex m;
  std::condition_variable changed;
  bool inside = false, goOn = false;
  SplitRequest first;
  first.finish = [&](storage::Database& base, support::ProgressSink* sink, FILE* log) {
    {
      std::unique_lock<std::mutex> lock(m);
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return goOn; });
    }
    return test::rubricatorStep()(base, sink, log);
  };
  test::SplitRunResult r1;
  std::thread running([&] { r1 = test::split(src.path, a + "*:1 2", dir, {"-e"}, nullptr, first); });
  {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return inside; });
  }
  EXPECT_TRUE(fs::exists(a + kTargetLockSuffix));
  const auto before = treeOf(dir.path());

  test::SplitRunResult r2 = test::split(src.path, b + ":3\n" + a + ":1", logs2, {"-e"});
  EXPECT_EQ(r2.result, kTargetBusy);
  EXPECT_EQ(r2.out, "Error: the base " + a + " is being written by another split.\n");
  EXPECT_FALSE(fs::exists(logs2.file("split.log")));
  EXPECT_EQ(treeOf(dir.path()), before) << "the second split touched nothing";

  test::SplitRunResult r3 = test::split(src.path, c + ":3", logs3, {"-e"});
  EXPECT_EQ(r3.result, 0) << r3.out;
  EXPECT_TRUE(test::hasReady(c));

  {
    std::lock_guard<std::mutex> lock(m);
    goOn = true;
  }
  changed.notify_all();
  running.join();
  EXPECT_EQ(r1.result, 0) << r1.out << r1.log;
  EXPECT_TRUE(test::hasReady(a));
  EXPECT_FALSE(fs::exists(a + kTargetLockSuffix)) << "the lock file goes with the split";
  EXPECT_FALSE(fs::exists(c + kTargetLockSuffix));
}

}  // namespace
}  // namespace veltra::splitter
