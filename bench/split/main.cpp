// Splitting a generated source into three targets in one run, against the
// copy floor: copying the source's files and the written targets' files
// with cp.
//
//   bench_split [--quick] [--docs N] [--dir D] [--keep]
//
// A source of N documents (200000; about 20000 with --quick) is generated
// with vmkdist, then split by one description of three lines: a plain
// target with about half of the segments, a CD target with "S" and "T"
// segments, and a size-limited one. Each split runs in a child process of
// its own (its peak RSS is its own): first without "*", timed against the
// copy floor; then the same lines with "*?", with the time of the split,
// the rubricator and the packing. The last line is one JSON object.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rubricator/rubricator.h"
#include "splitter/split_main.h"
#include "storage/base/database.h"
#include "support/console/progress_sink.h"
#include "distgen/generator.h"
#include "distgen/plan.h"
#include "platform/temp_folder.h"
#include "tests/support/child_process.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// rchar / wchar of this process: bytes read and written through calls.
void ioBytes(int64_t* read, int64_t* written) {
  *read = *written = 0;
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value;
  while (in >> key >> value) {
    if (key == "rchar:") *read = value;
    if (key == "wchar:") *written = value;
  }
}

// Seconds at which the split showed that every index was done.
class TimingSink : public support::ProgressSink {
 public:
  TimingSink() : ProgressSink(0, 1) {}
  void showLine(const char* text, int line) override {
    if (line == 0 && text && std::strstr(text, "Splitting process finished") && splitDone < 0)
      splitDone = since(start);
  }
  Clock::time_point start = Clock::now();
  double splitDone = -1;
};

// The rubricator as the split's finishing step, timed into `seconds`.
splitter::FinishStep timedRubricator(double* seconds) {
  return [seconds](storage::Database& base, support::ProgressSink* sink, FILE* log) {
    const auto t = Clock::now();
    const int r = rubricator::buildRubricator(base, sink, false, true, 0, false, log);
    *seconds += since(t);
    return r;
  };
}

struct SplitFigures {
  int result = -1;
  double seconds = 0;
  double splitSeconds = 0;  // until every index was done
  double menuSeconds = 0;
  double mbRead = 0;
  double mbWritten = 0;
  double peakRssMb = 0;
};

// Runs one split in a child; its figures come back through a file.
SplitFigures splitInChild(const std::string& source, const std::string& description, const std::string& log,
                          const std::string& figuresFile) {
  const test::ChildResult child = test::runInChild([&]() {
    TimingSink sink;
    auto db = storage::Database::open(source, 0, 1000, 1000, 1000, &sink);
    double menuSeconds = 0;
    splitter::SplitRequest request;
    request.arguments = {"-e", "-l", log, source, description};
    request.source = db.get();
    request.finish = timedRubricator(&menuSeconds);
    int64_t r0, w0, r1, w1;
    ioBytes(&r0, &w0);
    sink.start = Clock::now();
    const int result = splitter::split(request, &sink);
    const double seconds = since(sink.start);
    ioBytes(&r1, &w1);
    std::ofstream out(figuresFile);
    out << result << " " << seconds << " " << sink.splitDone << " " << menuSeconds << " " << (r1 - r0) << " "
        << (w1 - w0) << "\n";
    out.close();
    return 0;
  });
  SplitFigures f;
  if (!child.exited) return f;
  std::ifstream in(figuresFile);
  int64_t read = 0, written = 0;
  in >> f.result >> f.seconds >> f.splitSeconds >> f.menuSeconds >> read >> written;
  f.mbRead = double(read) / 1e6;
  f.mbWritten = double(written) / 1e6;
  f.peakRssMb = child.peakRssMb;
  return f;
}

double timeCommand(const std::string& command) {
  const auto t = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_split: %s failed\n", command.c_str());
  return since(t);
}

int64_t filesBytes(const std::string& dir) {
  int64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) n += int64_t(e.file_size());
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int docs = 200000;
  bool keep = false;
  std::string root = fs::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      docs = 20000;
    else if (a == "--docs" && i + 1 < argc)
      docs = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc)
      root = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_split [--quick] [--docs N] [--dir D] [--keep]\n");
      return 2;
    }
  }
  const std::string dir = platform::makeTemporaryFolder(root, "veltra-bench-split-");
  if (dir.empty()) {
    std::fprintf(stderr, "bench_split: cannot make a folder under %s\n", root.c_str());
    return 1;
  }
  fs::create_directories(dir + "/src");

  // The source, generated in a child so that its memory is not ours.
  const std::string source = dir + "/src/" + distgen::setFileName(0);
  auto t = Clock::now();
  const test::ChildResult gen = test::runInChild([&]() {
    distgen::BaseOptions o;
    o.docs = docs;
    o.threads = 2;
    distgen::BaseSummary summary;
    std::string error;
    const int rc = distgen::generateBase(source, o, nullptr, &summary, &error);
    if (rc != distgen::kMkOk) std::fprintf(stderr, "bench_split: %s\n", error.c_str());
    return rc == distgen::kMkOk ? 0 : 1;
  });
  if (!gen.exited || gen.status != 0) return 1;
  const double sourceMb = double(filesBytes(dir + "/src")) / 1e6;
  std::fprintf(stderr, "source: %d documents, %.0f MB, generated in %.1f s\n", docs, sourceMb, since(t));

  // Three targets: half of the segments; CD with "S" and "T"; size-limited
  // (volumes of 64 MB, 8 MB with --quick).
  const std::string size = docs >= 100000 ? "{65536}" : "{8192}";
  const auto description = [&](const std::string& out, const char* marks) {
    return out + "/PLAIN" + marks + ":1 2 3 4 5 40\n{CD}" + out + "/CD" + marks + ":1 3 5S 7T 8T\n" + size + out +
           "/SIZED" + marks + ":2 4 6 8 33 34 41\n";
  };
  fs::create_directories(dir + "/out");
  SplitFigures plain = splitInChild(source, description(dir + "/out", ""), dir + "/split.log", dir + "/figures");
  if (plain.result != 0) {
    std::fprintf(stderr, "bench_split: the split failed (%d), see %s/split.log\n", plain.result, dir.c_str());
    return 1;
  }
  const double targetsMb = double(filesBytes(dir + "/out")) / 1e6;
  // The copy floor: the source's files to one folder, the targets' to another.
  fs::create_directories(dir + "/copy1");
  fs::create_directories(dir + "/copy2");
  const double cpSource = timeCommand("cp " + dir + "/src/* " + dir + "/copy1/");
  const double cpTargets = timeCommand("cp " + dir + "/out/* " + dir + "/copy2/");
  const double floor = cpSource + cpTargets;
  fs::remove_all(dir + "/copy1");
  fs::remove_all(dir + "/copy2");
  std::fprintf(stderr, "split: %.2f s, read %.0f MB, wrote %.0f MB (targets %.0f MB), peak RSS %.0f MB\n",
               plain.seconds, plain.mbRead, plain.mbWritten, targetsMb, plain.peakRssMb);
  std::fprintf(stderr, "copy floor: %.2f s (source %.2f s, targets %.2f s): %.2fx\n", floor, cpSource, cpTargets,
               plain.seconds / floor);

  // The same with the service documents and packing.
  fs::create_directories(dir + "/menu");
  // The rubricator is timed by the finishing step.
  SplitFigures menu = splitInChild(source, description(dir + "/menu", "*?"), dir + "/menu.log", dir + "/figures2");
  if (menu.result != 0)
    std::fprintf(stderr, "bench_split: the split with \"*?\" failed (%d), see %s/menu.log\n", menu.result, dir.c_str());
  const double packing = std::max(0.0, menu.seconds - menu.splitSeconds - menu.menuSeconds);
  std::fprintf(stderr, "with \"*?\": %.2f s: split %.2f s, rubricator %.2f s, packing and closing %.2f s\n",
               menu.seconds, menu.splitSeconds, menu.menuSeconds, packing);

  if (!keep) fs::remove_all(dir);
  std::printf(
      "{\"bench\":\"split\",\"docs\":%d,\"source_mb\":%.1f,\"targets_mb\":%.1f,\"split_s\":%.3f,"
      "\"copy_floor_s\":%.3f,\"vs_copy_floor\":%.3f,\"mb_read\":%.1f,\"mb_written\":%.1f,\"peak_rss_mb\":%.1f,"
      "\"menu_total_s\":%.3f,\"menu_split_share\":%.3f,\"menu_rubricator_share\":%.3f,\"menu_packing_share\":%.3f,"
      "\"menu_peak_rss_mb\":%.1f,\"menu_result\":%d}\n",
      docs, sourceMb, targetsMb, plain.seconds, floor, plain.seconds / floor, plain.mbRead, plain.mbWritten,
      plain.peakRssMb, menu.seconds, menu.splitSeconds / menu.seconds, menu.menuSeconds / menu.seconds,
      packing / menu.seconds, menu.peakRssMb, menu.result);
  return 0;
}
