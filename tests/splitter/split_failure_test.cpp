// Failures of a split: each gives its result code and log lines, leaves the
// targets as the entry says (never "Ready"), and never crashes; run as a
// program, the exit status is the result.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/file.h"
#include "splitter/split_fixture.h"
#include "storage/base/database.h"
#include "storage/files/paged_file.h"
#include "support/bytes.h"
#include "support/console/stop_flag.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using test::hasReady;
using test::sourceCopy;

TEST(SplitFailure, MissingSegmentStopsBeforeAnyTarget) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  for (const auto& [lines, text] : {std::pair{std::string(":1 200"), 42}, std::pair{std::string(":1\nB:#9 200\nC:3 201"), 43}}) {
    test::RecordingSink sink;
    sink.answer = 0;
    const std::string t = dir.file("A");
    test::SplitRunResult r = test::split(src.path, t + lines, dir, {"-e"}, &sink);
    EXPECT_EQ(r.result, -5);
    const std::string line = text == 42 ? "Segment with id 200 required for base # 1 does not exist in source base\n"
                                        : "Segment with id 201 required for base # 3 does not exist in source base\n";
    EXPECT_TRUE(contains(r.log, line)) << r.log;
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines.back(), "Error: nonexistent segments selected.");
    EXPECT_FALSE(fs::exists(t + ".ndt"));
  }
}

TEST(SplitFailure, SourceWithoutTheNeededProcessing) {
  TempDir dir;
  const std::string source = sourceCopy(dir);
  {
    storage::PagedFile key(source + ".key", platform::kReadWrite);
    uint8_t ready[4];
    putLe32(ready, 0x001);
    ASSERT_EQ(key.setValue("Ready", ready, 4), 1);
    ASSERT_EQ(key.close(), 0);
  }
  test::SplitRunResult r = test::split(source, dir.file("T") + ":1", dir, {"-e"});
  EXPECT_EQ(r.result, -4);
  EXPECT_TRUE(contains(r.log, "isn't ready to splitting.\nAt least the following utilities must be applied to the base:\n"))
      << r.log;
  // The four missing steps, by name (KOI8-R in the log).
  const std::string marker = "applied to the base:\n";
  const std::string tail = r.log.substr(r.log.find(marker) + marker.size());
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 4) << r.log;
  EXPECT_FALSE(fs::exists(dir.file("T.ndt")));
}

TEST(SplitFailure, UnopenableSourceAndUnwritableTarget) {
  TempDir dir;
  test::SplitRunResult r = test::split(dir.file("missing"), dir.file("T") + ":1", dir, {"-e"});
  EXPECT_EQ(r.result, -3);
  EXPECT_TRUE(contains(r.log, "Can't open source base ")) << r.log;

  // A target whose folder is a file.
  const test::SourceBase& src = test::generatedSource();
  std::ofstream(dir.file("plain")) << "x";
  r = test::split(src.path, dir.file("T") + ":1\n" + dir.file("plain") + "/T:2", dir, {"-e"});
  EXPECT_EQ(r.result, -5);
  EXPECT_TRUE(contains(r.out, "Can't create the base ")) << r.out;
  EXPECT_TRUE(contains(r.out, "The system reported: Not a directory\n")) << r.out;
  EXPECT_FALSE(hasReady(dir.file("T")));
}

// Damages applied to a copy of the source, and what the split must say.
struct Damage {
  const char* what;
  void (*apply)(const std::string& source);
  const char* logLine;
};

void dropIndex(const std::string& source) {
  storage::PagedFile key(source + ".key", platform::kReadWrite);
  ASSERT_EQ(key.removeValue("Category"), 1);
  ASSERT_EQ(key.close(), 0);
}

void cutTexts(const std::string& source) {
  // The last documents' text pages are gone.
  fs::resize_file(source + ".ndt", fs::file_size(source + ".ndt") / 2);
}

void breakIndexPage(const std::string& source) {
  // A page of the "Date" tree filled with garbage.
  storage::PagedFile key(source + ".key", platform::kReadWrite);
  uint8_t d[24];
  ASSERT_EQ(key.getValue("Date", d, 24), 1);
  const int32_t root = les32(d);
  ASSERT_EQ(key.close(), 0);
  std::fstream f(source + ".key", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(root) * 2048);
  std::string junk(2048, '\x7f');
  f.write(junk.data(), std::streamsize(junk.size()));
}

void cutBlb(const std::string& source) { fs::resize_file(source + ".blb", 100); }

class SplitDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(SplitDamage, StopsWithARuntimeError) {
  const Damage& d = GetParam();
  TempDir dir;
  const std::string source = sourceCopy(dir);
  d.apply(source);
  const std::string t = dir.file("T");
  test::SplitRunResult r = test::split(source, t + ":1 2 3 4 5 6 7 8 33 34 40 41", dir, {"-e"});
  EXPECT_EQ(r.result, -11) << d.what << "\n" << r.log;
  const std::string log = dir.file("split.log");  // a host path, as people read it
  // The output says what failed, as the log does, and where the log is.
  const std::string first = "Runtime error. All target bases is corrupted and unusable.\n";
  const std::string last = "See log file " + log + " for details.\n";
  EXPECT_EQ(r.out.substr(0, first.size()), first) << d.what;
  // (a failure of a file operation repeats its text; one the log alone
  // explains leaves just the two lines)
  EXPECT_TRUE(contains(r.out, d.logLine) || r.out == first + last) << d.what << "\n" << r.out;
  EXPECT_TRUE(r.out.size() > last.size() && r.out.substr(r.out.size() - last.size()) == last) << d.what << "\n" << r.out;
  EXPECT_TRUE(contains(r.log, d.logLine)) << d.what << "\n" << r.log;
  EXPECT_FALSE(contains(r.log, "Make base")) << d.what;
  EXPECT_TRUE(fs::exists(t + ".key")) << d.what;
  EXPECT_FALSE(hasReady(t)) << d.what << ": a failed target must not look finished";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SplitDamage,
    ::testing::Values(Damage{"missing index", dropIndex, "Index \"Category\" is missing"},
                      Damage{"texts cut short", cutTexts, "Error reading paged file "},
                      Damage{"damaged index page", breakIndexPage, "Paged file "},
                      Damage{"external objects cut short", cutBlb, "Error reading paged file "}),
    [](const ::testing::TestParamInfo<Damage>& info) {
      std::string name = info.param.what;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// Runs the entry in a child whose files may not grow past `limit` bytes,
// as vsplit does: the exit status is the result modulo 256.
int splitWithFileLimit(rlim_t limit, const std::string& source, const std::string& description,
                       const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    test::RecordingSink sink;
    auto db = storage::Database::open(source, 0, 1000, 1000, 1000, &sink);
    SplitRequest request;
    request.source = db.get();
    const test::SplitRunResult r = test::runEntry({"-e", "-l", log, source, description}, &sink, request);
    ::_exit(r.result & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SplitFailure, FullDiskIsARuntimeErrorNotASuccess) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string t = dir.file("T");
  // Room enough for the start, not for the indexes or the texts.
  for (rlim_t limit : {rlim_t(8192), rlim_t(100000), rlim_t(300000)}) {
    SCOPED_TRACE(limit);
    const int status = splitWithFileLimit(limit, src.path, t + "*?:1 2 3 4 5 6 7 8", dir.file("log"));
    EXPECT_EQ(status, 256 - 11);
    const std::string log = test::readFile(dir.file("log"));
    EXPECT_TRUE(contains(log, "Error writing paged file ") || contains(log, "Error creating file ") ||
                contains(log, "Can't extend or truncate"))
        << log;
    EXPECT_FALSE(hasReady(t));
  }
}

// "Ready" is the last write of a target's line: a line whose finishing step
// fails is left without it (and the split fails), the others get theirs.
TEST(SplitFailure, FailedFinishStepLeavesNoReady) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  SplitRequest request;
  request.finish = [](storage::Database&, support::ProgressSink*, FILE*) { return 1; };
  const std::string a = dir.file("A"), b = dir.file("B");
  // (Without packing: a stop during packing ends the packing itself.)
  test::SplitRunResult r = test::split(src.path, a + "*:1 2\n" + b + ":3", dir, {"-e"}, nullptr, request);
  EXPECT_EQ(r.result, kRuntimeError);
  EXPECT_TRUE(contains(r.log, "Add Menu... Error !!!\n")) << r.log;
  EXPECT_FALSE(contains(r.log, "Pack ")) << "a failed target is not packed";
  EXPECT_FALSE(hasReady(a));
  EXPECT_TRUE(hasReady(b));
}

// A sink that, when packing begins, lowers the process's file size limit
// to what the log needs: the service documents are written, the packed
// files cannot be.
class FullDiskAtPackingSink : public test::RecordingSink {
 public:
  explicit FullDiskAtPackingSink(std::string log) : log_(std::move(log)) {}
  void showLine(const char* text, int line) override {
    if (text && std::string(text).find("Packing ") != std::string::npos) {
      const rlim_t limit = rlim_t(fs::file_size(log_)) + 16384;
      rlimit rl{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    RecordingSink::showLine(text, line);
  }

 private:
  std::string log_;
};

TEST(SplitFailure, FailedPackingLeavesNoReady) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string a = dir.file("A"), log = dir.file("log");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    FullDiskAtPackingSink sink(log);
    auto db = storage::Database::open(src.path, 0, 1000, 1000, 1000, &sink);
    SplitRequest request;
    request.source = db.get();
    const test::SplitRunResult r = test::runEntry({"-e", "-l", log, src.path, a + "*?:1 2 3 4 5 6 7 8"}, &sink, request);
    ::_exit(r.result & 0xFF);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 256 - 11);
  const std::string text = test::readFile(log);
  EXPECT_TRUE(contains(text, "Add Menu... Ok.\n")) << text;
  EXPECT_TRUE(contains(text, "Pack " + a + ".str... Error !!!\nError packing " + a + ".str into ")) << text;
  EXPECT_TRUE(contains(text, ": File too large\n")) << text;
  EXPECT_FALSE(hasReady(a));
  // The files that could not be packed are whole and unpacked, and no
  // half-packed copy is left beside them.
  for (const char* ext : {".str", ".key"}) {
    storage::PagedFile f(a + ext, platform::kReadOnly);
    EXPECT_TRUE(f.isOpen() && f.isValid() && !f.isPacked()) << ext;
  }
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// Random bytes over random pages of the source: whatever they hit, the
// split ends with a result of its own (in a child, so that a crash would be
// seen as one) and never reports a damaged text or list as copied.
TEST(SplitFailure, DamagedSourcesNeverCrashTheSplit) {
  const test::SourceBase& src = test::generatedSource();
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const std::string source = sourceCopy(dir);
    std::mt19937 rng(seed);
    const char* exts[] = {".key", ".str", ".ndt"};
    for (int hit = 0; hit < 40; ++hit) {
      const std::string file = source + exts[rng() % 3];
      const uintmax_t size = fs::file_size(file);
      const uintmax_t page = file.substr(file.size() - 3) == "ndt" ? 512 : file.substr(file.size() - 3) == "key" ? 2048 : 4096;
      // Page 0 (the header) is left alone: a damaged header only makes the
      // base unopenable.
      const uintmax_t at = page + rng() % (size - page);
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(at));
      const char junk[4] = {char(rng()), char(rng()), char(rng()), char(rng())};
      f.write(junk, 4);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      test::RecordingSink sink;
      auto db = storage::Database::open(source, 0, 1000, 1000, 1000, &sink);
      SplitRequest request;
      request.source = db.get();
      const test::SplitRunResult r = test::runEntry(
          {"-e", "-l", dir.file("log"), source, dir.file("A") + ":1 2 3\n{CD}" + dir.file("B") + ":&100001 100002<PIC\n{CD+}" +
                                                     dir.file("C") + ":4 5S 6T<RTF"},
          &sink, request);
      ::_exit(r.result & 0xFF);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the split ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    const int result = int(int8_t(WEXITSTATUS(status)));
    EXPECT_TRUE(result == 0 || result == -3 || result == -4 || result == -5 || result == -11) << result;
  }
  (void)src;
}

// The installer takes the result file for the split's word that it
// succeeded: when it cannot be written the split has failed.
TEST(SplitFailure, UnwritableResultFileFailsTheSplit) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  fs::create_directories(dir.file("res"));  // a folder where the file should go
  const std::string t = dir.file("T");
  test::SplitRunResult r = test::split(src.path, t + ":1", dir, {"-e", "-r", dir.file("res")});
  EXPECT_EQ(r.result, kRuntimeError);
  EXPECT_TRUE(contains(r.out, "Can't write the result file " + dir.file("res") + "\nThe system reported: ")) << r.out;
  EXPECT_TRUE(contains(r.log, "Can't write the result file " + dir.file("res") + ": ")) << r.log;
  EXPECT_TRUE(fs::is_directory(dir.file("res")));
}

// A sink that raises the caller's stop flag at its `at`-th progress step.
class StoppingSink : public test::RecordingSink {
 public:
  StoppingSink(support::StopFlag& stop, int at) : stop_(stop), at_(at) {}
  int setProgress(int percent) override {
    if (++steps_ == at_) stop_.raise();
    return RecordingSink::setProgress(percent);
  }

 private:
  support::StopFlag& stop_;
  int at_;
  int steps_ = 0;
};

TEST(SplitStop, RaisedFromTheProgressEndsTheSplitWithNoTargetReady) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  support::StopFlag stop;
  // At the 20th step the documents pass is under way; other steps end
  // among the later indexes.
  for (int at : {20, 60}) {
    SCOPED_TRACE(at);
    stop.clear();
    StoppingSink sink(stop, at);
    SplitRequest request;
    request.stop = &stop;
    const std::string a = dir.file("A" + std::to_string(at)), b = dir.file("B" + std::to_string(at));
    test::SplitRunResult r = test::split(src.path, a + "*:1 2\n{CD}" + b + ":3 4S", dir, {"-e"}, &sink, request);
    EXPECT_EQ(r.result, kSplitStopped);
    EXPECT_TRUE(contains(r.log, "Stopped on request")) << r.log;
    EXPECT_FALSE(contains(r.log, "Processing index: \"Aux\"")) << "the split went on after the stop";
    EXPECT_FALSE(contains(r.log, "Make base")) << r.log;
    for (const std::string& t : {a, b}) {
      EXPECT_TRUE(fs::exists(t + ".key"));
      EXPECT_FALSE(hasReady(t)) << t;
    }
  }
  // The process goes on: the next split runs to its end.
  stop.clear();
  SplitRequest request;
  request.stop = &stop;
  EXPECT_EQ(test::split(src.path, dir.file("C") + ":1", dir, {}, nullptr, request).result, 0);
  EXPECT_TRUE(hasReady(dir.file("C")));
}

TEST(SplitStop, RaisedWhileFinishingTakesReadyBackFromTheFinishedTargets) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  support::StopFlag stop;
  SplitRequest request;
  request.stop = &stop;
  // The stop comes while the first target's service documents are built.
  request.finish = [&stop](storage::Database& base, support::ProgressSink* sink, FILE* log) {
    const int r = test::rubricatorStep()(base, sink, log);
    stop.raise();
    return r;
  };
  const std::string a = dir.file("A"), b = dir.file("B");
  // (Without packing: a stop during packing ends the packing itself.)
  test::SplitRunResult r = test::split(src.path, a + "*:1 2\n" + b + ":3", dir, {"-e"}, nullptr, request);
  EXPECT_EQ(r.result, kSplitStopped);
  EXPECT_TRUE(contains(r.log, "Make base [" + a + "]")) << "the first target was finished";
  EXPECT_TRUE(contains(r.log, "Stopped on request")) << r.log;
  EXPECT_FALSE(hasReady(a));
  EXPECT_FALSE(hasReady(b));
  // The finished target is whole apart from its "Ready".
  auto db = storage::Database::open(a, platform::kReadOnly);
  ASSERT_TRUE(db->keyFile()->isOpen());
  EXPECT_EQ(db->check(), 1);
  EXPECT_EQ(db->keyFile()->valueLength("HSTS"), 8);
}

TEST(SplitStop, StarLineWithoutAFinishStepTouchesNothing) {
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  SplitRequest request;  // no finishing step
  test::RecordingSink sink;
  auto db = storage::Database::open(src.path, 0, 1000, 1000, 1000, &sink);
  request.source = db.get();
  request.arguments = {"-e", "-l", dir.file("log"), src.path, dir.file("A") + ":1\n" + dir.file("M") + "*:2"};
  FILE* out = std::tmpfile();
  request.out = out;
  EXPECT_EQ(split(request, &sink), kNoFinishStep);
  const std::string printed = test::slurp(out);
  std::fclose(out);
  const std::string log = test::readFile(dir.file("log"));
  EXPECT_TRUE(contains(log, "needs the service documents step")) << log;
  EXPECT_TRUE(contains(printed, "needs the service documents step")) << printed;
  EXPECT_FALSE(fs::exists(dir.file("A.ndt")));
  EXPECT_FALSE(fs::exists(dir.file("M.ndt")));
}

// vsplit under a file size limit: a write past it fails and the split
// says so with its result, the program is not ended by a signal.
TEST(SplitFailure, ProgramUnderAFileSizeLimitEndsWithItsResult) {
  const char* bin = std::getenv("VELTRA_BIN");
  if (!bin) GTEST_SKIP() << "VELTRA_BIN not set";
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const std::string cmd = "ulimit -f 256; " + std::string(bin) + "/vsplit -e -l " + dir.file("log") + " " +
                          src.path + " '" + dir.file("T") + ":1 2 3 4 5 6 7 8 33 34' >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 256 - 11) << "128 + 25 is the shell's word for SIGXFSZ";
  EXPECT_FALSE(hasReady(dir.file("T")));
}

TEST(SplitFailure, ExitStatusOfTheProgramIsTheResult) {
  const char* bin = std::getenv("VELTRA_BIN");
  if (!bin) GTEST_SKIP() << "VELTRA_BIN not set";
  const test::SourceBase& src = test::generatedSource();
  TempDir dir;
  const auto run = [&](const std::string& description) {
    const std::string cmd = std::string(bin) + "/vsplit -e -l " + dir.file("log") + " " + src.path + " '" +
                            description + "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(dir.file("T") + ":1 2"), 0);
  EXPECT_TRUE(hasReady(dir.file("T")));
  EXPECT_EQ(run(dir.file("U") + ":1 222"), 256 - 5);
}

}  // namespace
}  // namespace veltra::splitter
