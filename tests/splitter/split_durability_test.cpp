// vsplit writes a target's "Ready" only over files that are on the disk:
// every file of the target and its folder are synced before the .key is
// opened for the "Ready", and the .key is synced again after it. Checked
// on the program's own system calls, traced with strace.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "split_fixture.h"

namespace veltra::splitter {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> traceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether `line` syncs the file or folder `path` (strace -y shows the
// path behind each descriptor).
bool syncs(const std::string& line, const std::string& path) {
  return (has(line, "fsync(") || has(line, "fdatasync(")) && has(line, "<" + path + ">");
}

TEST(SplitDurability, TargetFilesAreSyncedBeforeTheirReady) {
  const char* bin = std::getenv("VELTRA_BIN");
  ASSERT_NE(bin, nullptr) << "VELTRA_BIN names the folder of the programs";
  ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is needed (scripts/setup.sh installs it)";
  const test::SourceBase& src = test::generatedSource();
  struct Case {
    const char* name;
    const char* marks;
  } cases[] = {{"plain", ""}, {"service documents, packed", "*?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.file("out"));
    const std::string folder = fs::canonical(dir.file("out")).string();
    const std::string target = folder + "/T";
    const std::string trace = dir.file("trace");
    // The leak checker cannot run under a tracer: a sanitizer build leaves it
    // to the tests that run the program untraced.
    const std::string cmd = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -y -qq -e trace=openat,fsync,fdatasync -o " + trace + " " + bin +
                            "/vsplit -e -l " + dir.file("log") + " " + src.path + " '" + target + c.marks +
                            ":1 2 3' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    ASSERT_TRUE(test::hasReady(target));
    const std::vector<std::string> lines = traceLines(trace);
    // The "Ready": the last opening of the .key for writing.
    size_t ready = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
      if (has(lines[i], "openat(") && has(lines[i], "\"" + target + ".key\"") && has(lines[i], "O_RDWR")) ready = i;
    ASSERT_LT(ready, lines.size()) << "no opening of " << target << ".key for writing";
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().string());
    ASSERT_GE(files.size(), 3u);
    for (const std::string& file : files) {
      bool synced = false;
      for (size_t i = 0; i < ready && !synced; ++i) synced = syncs(lines[i], file);
      EXPECT_TRUE(synced) << file << " is not synced before the \"Ready\"";
    }
    bool folderSynced = false;
    for (size_t i = 0; i < ready && !folderSynced; ++i) folderSynced = syncs(lines[i], folder);
    EXPECT_TRUE(folderSynced) << "the folder is not synced before the \"Ready\"";
    bool readySynced = false;
    for (size_t i = ready + 1; i < lines.size() && !readySynced; ++i) readySynced = syncs(lines[i], target + ".key");
    EXPECT_TRUE(readySynced) << "the \"Ready\" itself is not synced";
  }
}

}  // namespace
}  // namespace veltra::splitter
