// Splitting a generated source into three targets in one run, against the
// I/O floor: exactly the split's I/O (every byte of the source read once,
// the targets' bytes written once) without its work.
//
//   bench_split [--quick] [--docs N] [--series] [--dir D] [--keep]
//
// A source of N documents (200000; 20000 with --quick) is generated, then
// split by one description of three lines: a plain target with about half
// of the segments, a CD target with "S" and "T" segments, and a
// size-limited one. Each split runs in a child process of its own (its peak
// RSS and CPU time are its own).
//
// The split and the floor alternate for 5 rounds (3 from 100000 documents)
// and the median of each counts, its spread shown beside it; both are
// timed from the same point, before the source is opened.
// Two figures, each measured the same way for the split and for the floor:
//   cached: the source is read once before the run (so it comes from the
//     page cache), the written files stay in the page cache, the time runs
//     until the last write returns; the floor is then a memory copy, and
//     the ratio is the split's own CPU cost;
//   synced: the same run plus fsync of every written file; the time a user
//     waits on a base that does not fit in memory.
// Then the same lines with "*?": the split, the rubricator and the packing.
//
// --series runs 50000, 200000 and 1000000 documents (5000, 20000, 100000
// with --quick) and reports the cost per document at each size and its
// growth (of the time, the CPU time, the copy floor and the run with
// "*?"). The last line is one JSON object.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "distgen/generator.h"
#include "distgen/plan.h"
#include "platform/file.h"
#include "platform/temp_folder.h"
#include "rubricator/rubricator.h"
#include "splitter/split_main.h"
#include "storage/base/database.h"
#include "support/console/progress_sink.h"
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

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path().string());
  return files;
}

int64_t filesBytes(const std::string& dir) {
  int64_t n = 0;
  for (const std::string& f : filesIn(dir)) n += int64_t(fs::file_size(f));
  return n;
}

// Reads every file of `dir` once, so that the next reader finds it cached.
void warm(const std::string& dir) {
  std::vector<uint8_t> buffer(1 << 20);
  for (const std::string& f : filesIn(dir)) {
    const platform::Handle h = platform::openFile(f, platform::kReadOnly);
    if (h == platform::kNoHandle) continue;
    while (platform::readFile(h, buffer.data(), buffer.size()) > 0) {
    }
    platform::closeFile(h);
  }
}

// fsync of every file of `dir`.
bool syncAll(const std::string& dir) {
  bool ok = true;
  for (const std::string& f : filesIn(dir)) {
    const platform::Handle h = platform::openFile(f, platform::kReadOnly);
    if (h == platform::kNoHandle || platform::syncFile(h) != 0) ok = false;
    if (h != platform::kNoHandle) platform::closeFile(h);
  }
  return ok;
}

// The split's own I/O without its work: every byte of the source read once,
// and as many bytes as each target file holds written once to a file of
// its name under `to`, in 1 MB pieces (cached: until the last write
// returns; synced: then fsync of each written file, as the split's figures
// are taken).
bool ioFloor(const std::string& source, const std::string& targets, const std::string& to, double* cached,
             double* synced) {
  std::vector<uint8_t> buffer(1 << 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 2654435761u >> 13);
  std::vector<std::pair<std::string, int64_t>> writes;
  for (const std::string& f : filesIn(targets))
    writes.emplace_back(to + "/" + fs::path(f).filename().string(), int64_t(fs::file_size(f)));
  const std::vector<std::string> reads = filesIn(source);
  const auto start = Clock::now();
  for (const std::string& f : reads) {
    const platform::Handle h = platform::openFile(f, platform::kReadOnly);
    if (h == platform::kNoHandle) return false;
    while (platform::readFile(h, buffer.data(), buffer.size()) > 0) {
    }
    platform::closeFile(h);
  }
  for (const auto& [path, size] : writes) {
    const platform::Handle h =
        platform::openFile(path, platform::kWriteOnly | platform::kCreate | platform::kTruncate);
    if (h == platform::kNoHandle) return false;
    for (int64_t left = size; left > 0;) {
      const size_t n = size_t(std::min<int64_t>(left, int64_t(buffer.size())));
      if (platform::writeFile(h, buffer.data(), n) != int64_t(n)) return false;
      left -= int64_t(n);
    }
    platform::closeFile(h);
  }
  *cached = since(start);
  if (!syncAll(to)) return false;
  *synced = since(start);
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::pair<double, double> spread(const std::vector<double>& v) {
  if (v.empty()) return {0, 0};
  return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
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
  double seconds = 0;       // until the split returned (the files in the page cache)
  double syncSeconds = 0;   // then fsync of every target file
  double splitSeconds = 0;  // until every index was done
  double menuSeconds = 0;
  double cpuSeconds = 0;
  double mbRead = 0;
  double mbWritten = 0;
  double peakRssMb = 0;
};

// Runs one split into `out` in a child, then syncs what it wrote; its
// figures come back through a file.
SplitFigures splitInChild(const std::string& source, const std::string& description, const std::string& out,
                          const std::string& log, const std::string& figuresFile) {
  const test::ChildResult child = test::runInChild([&]() {
    TimingSink sink;
    // The time runs from before the source is opened, as the floor's does.
    const auto start = Clock::now();
    auto db = storage::Database::open(source, 0, 1000, 1000, 1000, &sink);
    double menuSeconds = 0;
    splitter::SplitRequest request;
    request.arguments = {"-e", "-l", log, source, description};
    request.source = db.get();
    request.finish = timedRubricator(&menuSeconds);
    int64_t r0, w0, r1, w1;
    ioBytes(&r0, &w0);
    sink.start = start;
    const int result = splitter::split(request, &sink);
    const double seconds = since(sink.start);
    ioBytes(&r1, &w1);
    const auto s = Clock::now();
    syncAll(out);
    const double syncSeconds = since(s);
    std::ofstream figures(figuresFile);
    figures << result << " " << seconds << " " << syncSeconds << " " << sink.splitDone << " " << menuSeconds << " "
            << (r1 - r0) << " " << (w1 - w0) << "\n";
    return 0;
  });
  SplitFigures f;
  if (!child.exited) return f;
  std::ifstream in(figuresFile);
  int64_t read = 0, written = 0;
  in >> f.result >> f.seconds >> f.syncSeconds >> f.splitSeconds >> f.menuSeconds >> read >> written;
  f.mbRead = double(read) / 1e6;
  f.mbWritten = double(written) / 1e6;
  f.peakRssMb = child.peakRssMb;
  f.cpuSeconds = child.cpuSeconds;
  return f;
}

struct SizeFigures {
  int docs = 0;
  double sourceMb = 0, targetsMb = 0;
  SplitFigures plain, menu;
  double copySeconds = 0, copySyncSeconds = 0;  // the floor's medians
  int rounds = 0;
  // Lowest and highest: split cached, split synced, floor cached, floor synced.
  std::pair<double, double> spread[4] = {};
  double usPerDoc() const { return plain.seconds * 1e6 / docs; }
  double cpuUsPerDoc() const { return plain.cpuSeconds * 1e6 / docs; }
  double copyUsPerDoc() const { return copySeconds * 1e6 / docs; }
  double menuUsPerDoc() const { return menu.seconds * 1e6 / docs; }
  double vsCached() const { return plain.seconds / copySeconds; }
  double vsSynced() const { return (plain.seconds + plain.syncSeconds) / (copySeconds + copySyncSeconds); }
};

bool runSize(const std::string& dir, int docs, SizeFigures& f) {
  f.docs = docs;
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
  if (!gen.exited || gen.status != 0) return false;
  f.sourceMb = double(filesBytes(dir + "/src")) / 1e6;
  std::fprintf(stderr, "source: %d documents, %.0f MB, generated in %.1f s\n", docs, f.sourceMb, since(t));

  // Three targets: half of the segments; CD with "S" and "T"; size-limited
  // (volumes of 64 MB, 8 MB for small sources).
  const std::string size = docs >= 100000 ? "{65536}" : "{8192}";
  const auto description = [&](const std::string& out, const char* marks) {
    return out + "/PLAIN" + marks + ":1 2 3 4 5 40\n{CD}" + out + "/CD" + marks + ":1 3 5S 7T 8T\n" + size + out +
           "/SIZED" + marks + ":2 4 6 8 33 34 41\n";
  };
  // The split and its floor alternate for a few rounds; the median of each
  // counts, and the spread (lowest to highest) is shown beside it.
  const int rounds = docs >= 100000 ? 3 : 5;
  std::vector<double> splitCached, splitSynced, floorCached, floorSynced;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    warm(dir + "/src");
    SplitFigures run = splitInChild(source, description(dir + "/out", ""), dir + "/out", dir + "/split.log",
                                    dir + "/figures");
    if (run.result != 0) {
      std::fprintf(stderr, "bench_split: the split failed (%d), see %s/split.log\n", run.result, dir.c_str());
      return false;
    }
    splitCached.push_back(run.seconds);
    splitSynced.push_back(run.seconds + run.syncSeconds);
    if (r == 0) f.plain = run;
    // The floor: exactly the split's I/O, from the same starting point.
    fs::remove_all(dir + "/floor");
    fs::create_directories(dir + "/floor");
    warm(dir + "/src");
    double cached = 0, synced = 0;
    if (!ioFloor(dir + "/src", dir + "/out", dir + "/floor", &cached, &synced)) {
      std::fprintf(stderr, "bench_split: the floor failed\n");
      return false;
    }
    floorCached.push_back(cached);
    floorSynced.push_back(synced);
    fs::remove_all(dir + "/floor");
  }
  f.targetsMb = double(filesBytes(dir + "/out")) / 1e6;
  f.plain.seconds = median(splitCached);
  f.plain.syncSeconds = median(splitSynced) - f.plain.seconds;
  f.copySeconds = median(floorCached);
  f.copySyncSeconds = median(floorSynced) - f.copySeconds;
  f.spread[0] = spread(splitCached);
  f.spread[1] = spread(splitSynced);
  f.spread[2] = spread(floorCached);
  f.spread[3] = spread(floorSynced);
  f.rounds = rounds;
  std::fprintf(stderr,
               "split: %.2f s (CPU %.2f s, %.1f us a document), +%.2f s to sync; read %.0f MB, wrote %.0f MB "
               "(targets %.0f MB), peak RSS %.0f MB\n",
               f.plain.seconds, f.plain.cpuSeconds, f.usPerDoc(), f.plain.syncSeconds, f.plain.mbRead,
               f.plain.mbWritten, f.targetsMb, f.plain.peakRssMb);
  std::fprintf(stderr,
               "medians of %d rounds (spread): split %.2f s (%.2f-%.2f), synced %.2f s (%.2f-%.2f); floor %.2f s "
               "(%.2f-%.2f), synced %.2f s (%.2f-%.2f): %.2fx cached, %.2fx synced\n",
               rounds, f.plain.seconds, f.spread[0].first, f.spread[0].second, median(splitSynced),
               f.spread[1].first, f.spread[1].second, f.copySeconds, f.spread[2].first, f.spread[2].second,
               median(floorSynced), f.spread[3].first, f.spread[3].second, f.vsCached(), f.vsSynced());

  // The same with the service documents and packing.
  fs::create_directories(dir + "/menu");
  warm(dir + "/src");
  f.menu = splitInChild(source, description(dir + "/menu", "*?"), dir + "/menu", dir + "/menu.log",
                        dir + "/figures2");
  if (f.menu.result != 0)
    std::fprintf(stderr, "bench_split: the split with \"*?\" failed (%d), see %s/menu.log\n", f.menu.result,
                 dir.c_str());
  const double packing = std::max(0.0, f.menu.seconds - f.menu.splitSeconds - f.menu.menuSeconds);
  std::fprintf(stderr, "with \"*?\": %.2f s: split %.2f s, rubricator %.2f s, packing and closing %.2f s\n",
               f.menu.seconds, f.menu.splitSeconds, f.menu.menuSeconds, packing);
  return true;
}

std::string sizeJson(const SizeFigures& f) {
  const SplitFigures& m = f.menu;
  const double packing = std::max(0.0, m.seconds - m.splitSeconds - m.menuSeconds);
  const double total = m.seconds > 0 ? m.seconds : 1;
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "\"docs\":%d,\"source_mb\":%.1f,\"targets_mb\":%.1f,\"split_s\":%.3f,\"split_cpu_s\":%.3f,"
                "\"us_per_doc\":%.2f,\"cpu_us_per_doc\":%.2f,\"copy_us_per_doc\":%.2f,\"menu_us_per_doc\":%.2f,"
                "\"split_synced_s\":%.3f,\"copy_cached_s\":%.3f,\"copy_synced_s\":%.3f,"
                "\"vs_copy_cached\":%.3f,\"vs_copy_synced\":%.3f,\"mb_read\":%.1f,\"mb_written\":%.1f,"
                "\"peak_rss_mb\":%.1f,\"menu_total_s\":%.3f,\"menu_split_share\":%.3f,\"menu_rubricator_share\":%.3f,"
                "\"menu_packing_share\":%.3f,\"menu_peak_rss_mb\":%.1f,\"menu_result\":%d,\"rounds\":%d,"
                "\"split_spread_s\":[%.3f,%.3f],\"split_synced_spread_s\":[%.3f,%.3f],"
                "\"floor_spread_s\":[%.3f,%.3f],\"floor_synced_spread_s\":[%.3f,%.3f]",
                f.docs, f.sourceMb, f.targetsMb, f.plain.seconds, f.plain.cpuSeconds, f.usPerDoc(), f.cpuUsPerDoc(),
                f.copyUsPerDoc(), f.menuUsPerDoc(),
                f.plain.seconds + f.plain.syncSeconds, f.copySeconds, f.copySeconds + f.copySyncSeconds,
                f.vsCached(), f.vsSynced(), f.plain.mbRead, f.plain.mbWritten, f.plain.peakRssMb, m.seconds,
                m.splitSeconds / total, m.menuSeconds / total, packing / total, m.peakRssMb, m.result, f.rounds,
                f.spread[0].first, f.spread[0].second, f.spread[1].first, f.spread[1].second, f.spread[2].first,
                f.spread[2].second, f.spread[3].first, f.spread[3].second);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int docs = 200000;
  bool quick = false, series = false, keep = false;
  std::string root = fs::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      quick = true, docs = 20000;
    else if (a == "--series")
      series = true;
    else if (a == "--docs" && i + 1 < argc)
      docs = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc)
      root = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_split [--quick] [--docs N] [--series] [--dir D] [--keep]\n");
      return 2;
    }
  }
  const std::vector<int> sizes =
      series ? (quick ? std::vector<int>{5000, 20000, 100000} : std::vector<int>{50000, 200000, 1000000})
             : std::vector<int>{docs};
  std::vector<SizeFigures> figures;
  for (int n : sizes) {
    const std::string dir = platform::makeTemporaryFolder(root, "veltra-bench-split-");
    if (dir.empty()) {
      std::fprintf(stderr, "bench_split: cannot make a folder under %s\n", root.c_str());
      return 1;
    }
    SizeFigures f;
    const bool ok = runSize(dir, n, f);
    if (!keep) fs::remove_all(dir);
    if (!ok) return 1;
    figures.push_back(f);
  }
  if (!series) {
    std::printf("{\"bench\":\"split\",%s}\n", sizeJson(figures[0]).c_str());
    return 0;
  }
  std::string out = "{\"bench\":\"split\",\"series\":[";
  for (size_t i = 0; i < figures.size(); ++i) out += (i ? ",{" : "{") + sizeJson(figures[i]) + "}";
  // The growth of the cost per document from the smallest size to the
  // largest: of the split's time, of its CPU time, of the copy floor's time
  // (what the machine adds as the files outgrow its memory) and of the run
  // with "*?".
  const SizeFigures& a = figures.front();
  const SizeFigures& b = figures.back();
  char tail[256];
  std::snprintf(tail, sizeof tail,
                "],\"per_doc_growth\":%.3f,\"cpu_per_doc_growth\":%.3f,\"copy_per_doc_growth\":%.3f,"
                "\"menu_per_doc_growth\":%.3f}",
                b.usPerDoc() / a.usPerDoc(), b.cpuUsPerDoc() / a.cpuUsPerDoc(), b.copyUsPerDoc() / a.copyUsPerDoc(),
                b.menuUsPerDoc() / a.menuUsPerDoc());
  std::printf("%s%s\n", out.c_str(), tail);
  return 0;
}
