// The split's progress over a whole run, and how soon it answers a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "splitter/split_main.h"
#include "split_fixture.h"
#include "support/console/stop_flag.h"

namespace veltra::splitter {
namespace {

using test::TempDir;

std::string allSegments(const test::SourceBase& src) {
  std::string items;
  for (uint16_t s : src.summary.segments) items += (items.empty() ? "" : " ") + std::to_string(s);
  return items;
}

// Every value the split hands the caller's sink, from the document lists
// to the last target's packing, never goes back and ends at 100.
TEST(SplitProgressRun, NeverGoesBackAndEndsAtHundred) {
  const test::SourceBase& src = test::generatedSource();
  struct Case {
    const char* name;
    std::string description;  // "%" stands for the output folder
    bool wholeSet;
  } cases[] = {
      {"plain targets", "%/A:1 2\n%/B:3 4", false},
      {"service documents and packing", "%/A*?:1 2\n%/B:3 4S\n%/C*:5 6", false},
      {"whole set", "%/W*?:" + allSegments(src), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string description = c.description;
    for (size_t at; (at = description.find('%')) != std::string::npos;) description.replace(at, 1, dir.path());
    test::RecordingSink sink;
    SplitRequest request;
    request.wholeSet = c.wholeSet;
    test::SplitRunResult r = test::split(src.path, description, dir, {"-e"}, &sink, request);
    ASSERT_TRUE(r.result == kSplitOk || r.result == kWholeSetOk) << r.result << "\n" << r.log;
    ASSERT_FALSE(sink.progress.empty());
    for (size_t i = 1; i < sink.progress.size(); ++i)
      ASSERT_GE(sink.progress[i], sink.progress[i - 1]) << "step " << i << " of " << sink.progress.size();
    EXPECT_EQ(sink.progress.back(), 100);
    // The finishing steps fill the bar from where the passes left it.
    if (c.description.find('*') != std::string::npos && !c.wholeSet) {
      const size_t passesEnd = sink.progress.size() / 2;
      EXPECT_LT(sink.progress[passesEnd], 100);
    }
  }
}

// A sink that raises the stop flag the first time the progress reaches
// `at` percent, and notes when.
class StopAtSink : public test::RecordingSink {
 public:
  StopAtSink(support::StopFlag& stop, int at) : stop_(stop), at_(at) {}
  int setProgress(int value) override {
    if (!raised && value >= at_) {
      raised = true;
      raisedAt = std::chrono::steady_clock::now();
      stop_.raise();
    }
    return RecordingSink::setProgress(value);
  }
  bool raised = false;
  std::chrono::steady_clock::time_point raisedAt;

 private:
  support::StopFlag& stop_;
  int at_;
};

// A stop raised at any point of a split of a larger set (the index passes,
// the service documents, the packing of either file) ends it with the
// stop's result promptly: each pass looks at the stop at every key, the
// service documents at each step, packing every few megabytes.
TEST(SplitProgressRun, AStopAnywhereEndsTheSplitPromptly) {
  const test::SourceBase& src = test::generatedSource(20000, 5);
  const std::string line = "*?:" + allSegments(src);
  // The whole run first, unstopped: the bound below is generous on a slow
  // machine (a sanitizer build) too, and a stop that waits for the end of
  // the service documents or of the packing still exceeds it.
  double whole = 0;
  {
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::split(src.path, dir.file("T") + line, dir, {"-e"}).result, kSplitOk);
    whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // A stop is meant to take effect within half a second.
  const double bound = std::max(1.5, whole / 10);
  double worst = 0;
  for (int at : {3, 12, 25, 45, 70, 95}) {
    SCOPED_TRACE(at);
    TempDir dir;
    support::StopFlag stop;
    StopAtSink sink(stop, at);
    SplitRequest request;
    request.stop = &stop;
    test::SplitRunResult r = test::split(src.path, dir.file("T") + line, dir, {"-e"}, &sink, request);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_TRUE(sink.raised) << "the progress never reached " << at;
    EXPECT_EQ(r.result, kSplitStopped) << r.log;
    EXPECT_FALSE(test::hasReady(dir.file("T")));
    const double seconds = std::chrono::duration<double>(end - sink.raisedAt).count();
    worst = std::max(worst, seconds);
    std::printf("stop at %d%%: the split returned after %.3f s\n", at, seconds);
    EXPECT_LT(seconds, bound) << "from the stop to the split's return; the whole run takes " << whole << " s";
  }
  std::printf("longest time from a stop to the split's return: %.3f s (the whole run: %.3f s)\n", worst, whole);
}

}  // namespace
}  // namespace veltra::splitter
