// The installer against the bare split, and the installer's start-up.
//
//   bench_install [--quick] [--docs N] [--rounds R] [--dir D] [--keep]
//
// A workstation with one generated set of N documents (200000; 20000 with
// --quick) is installed with a subset of its blocks by `vinstall`, and the
// same description line (the target path and name with "*", the chosen
// segments) is run by `vsplit` on the same source in the same run: the
// installer should add nothing measurable to the split. Each program runs
// R times (3 by default), alternating, and the best time of each counts
// (also their processor time, which a loaded machine disturbs less).
// Then a distribution of 20 small sets is listed by `vinstall`: the time
// from its start to the set list. The programs are the ones built beside
// this benchmark. The last line is one JSON object.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "distgen/generator.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "tests/support/child_process.h"

namespace {

using namespace veltra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a program with its output thrown away; its exit status, the seconds
// it took in `seconds` and the processor seconds it used in `cpu`.
int runProgram(const std::vector<std::string>& argv, double* seconds, double* cpu = nullptr) {
  const auto start = Clock::now();
  const test::ChildResult child = test::runInChild([&]() {
    (void)!std::freopen("/dev/null", "w", stdout);
    (void)!std::freopen("/dev/null", "w", stderr);
    (void)!std::freopen("/dev/null", "r", stdin);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    return 127;
  });
  *seconds = since(start);
  if (cpu) *cpu = child.cpuSeconds;
  return child.exited ? child.status : -1;
}

// Generates a workstation in a child (its memory is not ours).
bool generate(const std::string& dir, int docs, int sets) {
  const test::ChildResult child = test::runInChild([&]() {
    distgen::DistributionOptions o;
    o.outDir = dir;
    o.docs = docs;
    o.sets = sets;
    o.threads = 2;
    std::string error;
    const int rc = distgen::generateDistribution(o, nullptr, nullptr, &error);
    if (rc != distgen::kMkOk) std::fprintf(stderr, "bench_install: %s\n", error.c_str());
    return rc == distgen::kMkOk ? 0 : 1;
  });
  return child.exited && child.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int docs = 200000;
  int rounds = 3;
  bool keep = false;
  std::string root = fs::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick")
      docs = 20000;
    else if (a == "--docs" && i + 1 < argc)
      docs = std::atoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc)
      root = argv[++i];
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "usage: bench_install [--quick] [--docs N] [--rounds R] [--dir D] [--keep]\n");
      return 2;
    }
  }
  const std::string bin(fs::path(platform::executablePath()).parent_path().string());
  const std::string vinstall = bin + "/vinstall";
  const std::string vsplit = bin + "/vsplit";
  for (const std::string& p : {vinstall, vsplit})
    if (!fs::exists(p)) {
      std::fprintf(stderr, "bench_install: %s is not built\n", p.c_str());
      return 1;
    }
  const std::string dir = platform::makeTemporaryFolder(root, "veltra-bench-install-");
  if (dir.empty()) {
    std::fprintf(stderr, "bench_install: cannot make a folder under %s\n", root.c_str());
    return 1;
  }

  // The workstation and its set.
  auto t = Clock::now();
  const std::string w = dir + "/w";
  if (!generate(w, docs, 1)) return 1;
  fs::create_directories(w + "/prog");
  std::fprintf(stderr, "set of %d documents generated in %.1f s\n", docs, since(t));

  // Blocks 1 2 3 4 5 and 40 (weights 8 4 2 2 1 3: the "Professional"
  // combination, base VPROF). vinstall's line for them, run by vsplit into
  // a folder of its own on the same file system.
  const std::string blocks = "1,2,3,4,5,40";
  const std::string source = w + "/veltra4x/data/VMOS";
  fs::create_directories(dir + "/vsplit");
  const std::string line = dir + "/vsplit/VPROF*: 1 2 3 4 5 40";
  // Each installation starts from the fresh workstation.
  fs::copy_file(w + "/bases.org", dir + "/bases.org");
  fs::copy_file(w + "/veltra.ini", dir + "/veltra.ini");
  // The window, when it is built, installs the same way on Qt's offscreen
  // platform (the real dialog, driven by --set/--blocks/--yes).
  const std::string vsetup = bin + "/vsetup";
  const bool window = fs::exists(vsetup);
  if (window) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<const char*> programs{"vsplit", "vinstall"};
  if (window) programs.push_back("vsetup");
  double bestInstall = 1e30, bestSplit = 1e30, cpuInstall = 1e30, cpuSplit = 1e30, bestWindow = 1e30;
  for (int r = 0; r < rounds; ++r) {
    for (const char* name : programs) {
      double s = 0, cpu = 0;
      int rc;
      if (std::string(name) == "vsplit") {
        for (const auto& e : fs::directory_iterator(dir + "/vsplit")) fs::remove(e.path());
        rc = runProgram({vsplit, source, line}, &s, &cpu);
        bestSplit = std::min(bestSplit, s);
        cpuSplit = std::min(cpuSplit, cpu);
      } else {
        fs::remove_all(w + "/Data");
        fs::create_directories(w + "/Data");
        fs::copy_file(dir + "/bases.org", w + "/bases.org", fs::copy_options::overwrite_existing);
        fs::copy_file(dir + "/veltra.ini", w + "/veltra.ini", fs::copy_options::overwrite_existing);
        const bool byWindow = std::string(name) == "vsetup";
        rc = runProgram({byWindow ? vsetup : vinstall, "--program-folder", w + "/prog", "--set", "VMOS", "--blocks",
                         blocks, "--yes"},
                        &s, &cpu);
        if (byWindow) {
          bestWindow = std::min(bestWindow, s);
        } else {
          bestInstall = std::min(bestInstall, s);
          cpuInstall = std::min(cpuInstall, cpu);
        }
      }
      std::fprintf(stderr, "%s: %.2f s, processor %.2f s (exit %d)\n", name, s, cpu, rc);
      if (rc != 0) {
        std::fprintf(stderr, "bench_install: %s failed\n", name);
        return 1;
      }
    }
  }

  // Start-up to the set list of a distribution of 20 sets.
  const std::string many = dir + "/many";
  if (!generate(many, 300, 20)) return 1;
  fs::create_directories(many + "/prog");
  double startup = 1e30;
  for (int r = 0; r < 3; ++r) {
    double s = 0;
    if (runProgram({vinstall, "--program-folder", many + "/prog"}, &s) != 0) {
      std::fprintf(stderr, "bench_install: listing 20 sets failed\n");
      return 1;
    }
    startup = std::min(startup, s);
  }
  std::fprintf(stderr, "start-up to the list of 20 sets: %.3f s\n", startup);
  // The window's start-up: from the process's start until the tree of the
  // 20 sets is drawn (vsetup ends there with --measure-startup).
  double windowStartup = -1;
  if (window) {
    windowStartup = 1e30;
    for (int r = 0; r < 3; ++r) {
      double s = 0;
      if (runProgram({vsetup, "--program-folder", many + "/prog", "--measure-startup"}, &s) != 0) {
        std::fprintf(stderr, "bench_install: the window's start-up failed\n");
        return 1;
      }
      windowStartup = std::min(windowStartup, s);
    }
    std::fprintf(stderr, "window start-up to the tree of 20 sets: %.3f s\n", windowStartup);
  }

  if (!keep) fs::remove_all(dir);
  std::printf(
      "{\"bench\":\"install\",\"docs\":%d,\"blocks\":\"%s\",\"vinstall_s\":%.3f,\"vsplit_s\":%.3f,"
      "\"install_vs_vsplit\":%.3f,\"cpu_install_vs_vsplit\":%.3f,\"startup_sets\":20,\"startup_s\":%.3f,"
      "\"window_s\":%.3f,\"window_vs_vinstall\":%.3f,\"window_startup_s\":%.3f}\n",
      docs, blocks.c_str(), bestInstall, bestSplit, bestInstall / bestSplit, cpuInstall / cpuSplit, startup,
      window ? bestWindow : -1.0, window ? bestWindow / bestInstall : -1.0, windowStartup);
  return 0;
}
